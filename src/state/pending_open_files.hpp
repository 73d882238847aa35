// PendingOpenFiles: the paths the operating system asked us to open that the
// page has not taken yet, oldest first. Managed state; locked only on the main
// thread, but safe from any.
#pragma once

#include <optional>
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
    // Empties the list when its last path is `last` (or, for none, when it is
    // already empty); false, leaving it as it is, otherwise.
    bool take_if_last(const std::optional<std::string>& last);
};

}  // namespace korvelin::state
