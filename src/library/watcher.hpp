// The library watcher: a recursive, debounced watch of the library folder
// whose batches carry renames over to the records, rescan the folder, prune
// the reading state of files gone for good and send "library-changed" to the
// page. A library folder that goes away (removed, moved, its drive unmounted)
// is watched again when it is back, a drive mounted again included. Each
// watcher owns two threads: the event stream's reader and the debounce
// thread, which runs the handler one batch at a time. Start and drop it on
// any thread that holds no AppState lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

// A record is deleted only when its file is gone for good: seen removed (a
// delete, or a move out of the library) and still missing `grace` later,
// with the library listing quiet for `settle`. A file that comes back within
// the grace is the same file. Plain values, read by the handler at each batch.
struct WatchTimes {
    std::chrono::milliseconds grace{std::chrono::minutes(2)};
    std::chrono::milliseconds settle{std::chrono::seconds(10)};
};

// Records of missing files never seen removed (gone while the reader was
// closed, or while events were lost) go once they were last opened this long
// ago, and only from a library that lists files: that bounds them without
// touching a drive that is merely unmounted.
inline constexpr std::chrono::seconds STALE_RECORD_AGE{std::chrono::hours(24 * 730)};

// Paths are text (paths/text.hpp), spelled from the resolved library folder.
struct ChangeEvent {
    enum class Kind { Changed, Removed, Moved };
    std::string path;
    Kind kind = Kind::Changed;
    // Moved: where it was, inside the library; `path` is where it is now.
    std::string from;
};
struct WatchError {
    std::string description;
};
// Either the changes that settled in one check, or the errors gathered meanwhile.
using WatchBatch = std::variant<std::vector<ChangeEvent>, std::vector<WatchError>>;

class DebouncedWatch;

// What the handler keeps from one batch to the next. One per watcher; used by
// its debounce thread only (and by tests that call the handler directly).
struct WatchMemory {
    using Clock = std::chrono::steady_clock;
    // The library folder as last listed: resolved, and the mounts it stood on
    // or held. Removals seen under another listing say nothing of this one.
    std::optional<std::string> root;
    std::string mounts;
    // The device the library folder stood on when it last listed as there.
    std::optional<std::uint64_t> device;
    // Paths seen removed, and when.
    std::unordered_map<std::string, Clock::time_point> removed;
    // When the last batch of changes came; empty batches are checks.
    Clock::time_point last_change{};
};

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

// One batch of the watcher of `folder`: carry moves over to the records and
// lastFile, rescan, prune the records of files gone for good (see
// WatchTimes), save what changed, then emit "library-moved" with the moves
// that carried records ([{"from":..,"to":..}], in order), "library-changed"
// with the whole list and "library-folder" with {"present":bool}: false while
// the folder is missing, or is an empty folder on another device than when it
// last listed (its drive unmounted). A batch of errors, a batch of a replaced watcher and a
// batch before AppState exists are dropped. Answers when to be called again
// (with an empty batch) though nothing changes, for records still waiting.
std::optional<WatchMemory::Clock::time_point> on_library_change(shell::AppHandle& app, const std::string& folder,
                                                                const WatchBatch& batch, WatchMemory& memory,
                                                                const std::atomic<bool>* replaced = nullptr);

// The mounts a library folder (its resolved bytes) stands on or holds, as
// /proc/self/mountinfo lists them; empty when that cannot be read.
std::string mounts_of(const std::string& root_bytes);

}  // namespace korvelin::library
