// AppState: the program's long-lived native state, managed by the shell from
// the end of the setup hook until the process ends. Any thread. The data and
// the watcher slot each have their own lock; no code path holds both, and
// none is held while waiting for the PDF worker.
#pragma once

#include <optional>

#include "library/watcher.hpp"
#include "state/locked.hpp"
#include "store/store.hpp"

namespace korvelin::state {

struct AppState {
    Locked<store::AppData> data;
    // Replaced only by library::replace_watcher.
    Locked<std::optional<library::LibraryWatcher>> watcher;
};

}  // namespace korvelin::state
