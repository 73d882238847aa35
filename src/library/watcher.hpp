// The library watcher: a recursive, debounced watch of the library folder
// whose batches rescan the folder, prune the reading state of vanished files
// and send "library-changed" to the page. A library folder that goes away
// (removed, moved, its drive unmounted) is watched again when it is back. Each watcher owns two threads: the
// event stream's reader and the debounce thread, which runs the handler one
// batch at a time. Start and drop it on any thread that holds no AppState lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "error/result.hpp"
#include "shell/app.hpp"
#include "state/locked.hpp"
#include "store/store.hpp"

namespace korvelin::state {
struct AppState;
}

namespace korvelin::library {

inline constexpr std::chrono::milliseconds WATCH_DEBOUNCE{500};
inline constexpr std::chrono::milliseconds WATCH_CHECK_INTERVAL = WATCH_DEBOUNCE / 4;

struct ChangeEvent {
    std::string path;
};
struct WatchError {
    std::string description;
};
// Either the changes that settled in one check, or the errors gathered meanwhile.
using WatchBatch = std::variant<std::vector<ChangeEvent>, std::vector<WatchError>>;

class DebouncedWatch;

class LibraryWatcher {
public:
    LibraryWatcher(LibraryWatcher&&) noexcept;
    LibraryWatcher& operator=(LibraryWatcher&&) noexcept;
    // Stops the event stream and the debounce thread and waits for both; a
    // batch being handled is finished first, so never drop a watcher while
    // holding AppState's data lock.
    ~LibraryWatcher();

    const std::string& folder() const { return folder_; }

    // How many folders the event stream watches now. Any thread.
    std::size_t watch_count() const;

    // From now on this watcher's batches are dropped unhandled. Takes the
    // data lock's guard so that a batch already waiting for that lock sees it.
    void mark_replaced(const state::Locked<store::AppData>::Guard& data_lock);

private:
    friend Result<LibraryWatcher> start_watcher(shell::AppHandle& app, std::string folder);
    LibraryWatcher(std::string folder, std::shared_ptr<std::atomic<bool>> replaced,
                   std::unique_ptr<DebouncedWatch> watch);

    std::string folder_;
    std::shared_ptr<std::atomic<bool>> replaced_;
    std::unique_ptr<DebouncedWatch> watch_;
};

// "failed to create watcher: {}" or "failed to watch {}: {}".
Result<LibraryWatcher> start_watcher(shell::AppHandle& app, std::string folder);

// Puts `next` into AppState's watcher slot and stops the one it replaces,
// marking it replaced under the data lock first. Takes the watcher lock, then
// the data lock, never both at once.
void replace_watcher(state::AppState& state, LibraryWatcher next);

// One batch of the watcher of `folder`: rescan, prune the records inside the
// folder that are not listed (only while the folder is there to be read: a
// missing or unreadable one prunes nothing), save files.json when that
// removed any, then emit
// "library-changed" with the whole list. A batch of errors, a batch of a
// replaced watcher and a batch before AppState exists are dropped.
void on_library_change(shell::AppHandle& app, const std::string& folder, const WatchBatch& batch,
                       const std::atomic<bool>* replaced = nullptr);

}  // namespace korvelin::library
