// PendingOpenFiles: the paths the operating system asked us to open that the
// page has not taken yet, oldest first. Managed state; locked only on the main
// thread, but safe from any.
#pragma once

#include <string>
#include <vector>

#include "state/locked.hpp"

namespace korvelin::state {

struct PendingOpenFiles {
    Locked<std::vector<std::string>> files;

    // Appends in the given order; duplicates are kept.
    void append(std::vector<std::string> paths);
    // The whole list, leaving it empty.
    std::vector<std::string> take();
};

}  // namespace korvelin::state
