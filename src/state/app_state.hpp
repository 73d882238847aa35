// AppState: the program's long-lived native state, managed by the shell from
// the end of the setup hook until the process ends. Any thread. The engine
// needs no lock; the data and the watcher slot each have their own, no code
// path holds both, and none is held while waiting for the PDF worker.
#pragma once

#include <optional>
#include <utility>

#include "library/watcher.hpp"
#include "pdf/engine.hpp"
#include "state/locked.hpp"
#include "store/store.hpp"

namespace korvelin::state {

struct AppState {
    AppState(pdf::PdfEngine engine, store::AppData data, std::optional<library::LibraryWatcher> watcher = std::nullopt)
        : engine(std::move(engine)), data(std::move(data)), watcher(std::move(watcher)) {}

    pdf::PdfEngine engine;
    Locked<store::AppData> data;
    // Replaced only through library::replace_watcher.
    Locked<std::optional<library::LibraryWatcher>> watcher;
    // Set before the first batch; tests shorten them.
    library::WatchTimes watch_times;
};

}  // namespace korvelin::state
