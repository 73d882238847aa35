#include "library/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "json/writer.hpp"
#include "library/scan.hpp"
#include "paths/canonical.hpp"
#include "paths/text.hpp"
#include "platform/fd.hpp"
#include "state/app_state.hpp"
#include "store/canonical.hpp"

namespace korvelin::library {

namespace {

using platform::Fd;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The library folder itself went: removed, moved away, or its drive unmounted.
constexpr std::uint32_t kRootGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// How often a library folder that is not there (removed, moved away) is
// looked for: its return sends no event to a watch of the folder. Mounts are
// seen through /proc/self/mountinfo instead.
constexpr int kReturnCheckMs = 250;

std::string os_text(int errnum) { return AppError::io(errnum).text(); }

// Whether the folder (bytes) is there to be read now.
bool folder_is_there(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos) return false;
    const Fd fd(::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(fd);
}

std::optional<std::uint64_t> device_of(const std::string& bytes) {
    struct stat st {};
    if (bytes.find('\0') != std::string::npos || ::stat(bytes.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

// `path` with `from` replaced by `to`, when `path` is `from` or lies below it.
std::optional<std::string> moved_path(std::string_view path, const std::string& from, const std::string& to) {
    if (path == from) return to;
    if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
        return to + std::string(path.substr(from.size()));
    return std::nullopt;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// A recursive inotify watch with its own debouncer. The reader thread drains
// the event stream, adds watches for folders as they appear and drops those
// that go; each changed path is held back until it has been quiet for the
// debounce time. The two halves of a rename inside the library are paired by
// their cookie into one move; a half without its pair is a removal (moved
// out) or a change (moved in). Moves and removals travel in order with the
// next batch. The debounce thread looks every quarter of the debounce time
// and hands the settled paths to the handler as one batch, then the errors
// gathered meanwhile as another; when the handler asked to be called again
// and nothing settled by then, it gets an empty batch. The library folder is
// watched by its resolved path. When it goes, every watch is dropped (a
// folder moved away is not followed to its new place) and its path is looked
// at until something stands there again, which is then watched as at the
// start; when the mounts change and the path now leads to another folder (a
// drive unmounted or mounted again), that one is watched instead.
class DebouncedWatch {
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<std::optional<Clock::time_point>(const WatchBatch&)>;

    static Result<std::unique_ptr<DebouncedWatch>> create(std::chrono::milliseconds debounce, Handler handler) {
        auto watch = std::unique_ptr<DebouncedWatch>(new DebouncedWatch(debounce, std::move(handler)));
        watch->inotify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!watch->inotify_) return AppError::message("failed to create watcher: " + os_text(errno));
        watch->wake_ = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!watch->wake_) return AppError::message("failed to create watcher: " + os_text(errno));
        // Signals every mount and unmount to poll(); without it mounts go unseen.
        watch->mounts_ = Fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        try {
            watch->debouncer_ = std::thread([w = watch.get()] { w->debounce_loop(); });
        } catch (const std::system_error& e) {
            return AppError::message("failed to create watcher: " + os_text(e.code().value()));
        }
        return watch;
    }

    ~DebouncedWatch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        const std::uint64_t one = 1;
        if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
        for (std::thread* t : {&reader_, &debouncer_}) {
            if (!t->joinable()) continue;
            // A handler never drops its own watcher, but should one, it must not join itself.
            if (t->get_id() == std::this_thread::get_id()) {
                t->detach();
            } else {
                t->join();
            }
        }
    }

    std::size_t watch_count() const { return watch_count_.load(); }

    DebouncedWatch(const DebouncedWatch&) = delete;
    DebouncedWatch& operator=(const DebouncedWatch&) = delete;

    // Watches `folder` (bytes; by its resolved path) and every folder below
    // it, then starts the event stream.
    Status watch_recursive(const std::string& folder) {
        if (folder.find('\0') != std::string::npos) {
            return AppError::message("failed to watch " + folder + ": " + os_text(EINVAL));
        }
        configured_ = folder;
        root_ = paths::canonical_bytes(folder);
        const int wd = ::inotify_add_watch(inotify_.get(), root_.c_str(), kWatchMask);
        if (wd < 0) return AppError::message("failed to watch " + folder + ": " + os_text(errno));
        root_wd_ = wd;
        root_id_ = identity(root_);
        folders_[wd] = root_;
        add_subfolders(root_);
        watch_count_.store(folders_.size());
        try {
            reader_ = std::thread([this] { read_loop(); });
        } catch (const std::system_error& e) {
            return AppError::message("failed to watch " + folder + ": " + os_text(e.code().value()));
        }
        return {};
    }

private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const Identity&) const = default;
    };

    // The first half of a rename, waiting for its second.
    struct MovedFrom {
        std::uint32_t cookie = 0;
        std::string path;
        bool folder = false;
    };

    DebouncedWatch(std::chrono::milliseconds debounce, Handler handler)
        : debounce_(debounce), handler_(std::move(handler)) {}

    static std::optional<Identity> identity(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return Identity{st.st_dev, st.st_ino};
    }

    // Reader thread (and watch_recursive before it starts). `met`, when
    // given, collects the watches of the folders walked.
    void add_tree(const std::string& folder, std::unordered_set<int>* met = nullptr) {
        const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
            // Gone again already, or not a folder after all: nothing to watch.
            if (errno != ENOENT && errno != ENOTDIR) add_error("failed to watch " + folder + ": " + os_text(errno));
            return;
        }
        folders_[wd] = folder;
        if (met) met->insert(wd);
        add_subfolders(folder, met);
    }

    void add_subfolders(const std::string& folder, std::unordered_set<int>* met = nullptr) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::string> subfolders;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (is_dir) subfolders.push_back(folder + "/" + std::string(name));
        }
        ::closedir(dir);
        for (const auto& sub : subfolders) add_tree(sub, met);
    }

    // After lost events the bookkeeping cannot be trusted: walk the tree
    // afresh and drop every watch the walk did not meet, such as those of
    // folders removed or moved out of the library meanwhile, or covered by a
    // mount.
    void resync() {
        if (root_wd_ < 0) return;  // the return of the folder walks it afresh
        std::unordered_set<int> met{root_wd_};
        add_subfolders(root_, &met);
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (met.contains(it->first)) {
                ++it;
                continue;
            }
            ::inotify_rm_watch(inotify_.get(), it->first);
            it = folders_.erase(it);
        }
    }

    // A folder moved away or removed: its watches and those below it go.
    void drop_tree(const std::string& folder) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            const std::string& p = it->second;
            if (p == folder || (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
                                p[folder.size()] == '/')) {
                ::inotify_rm_watch(inotify_.get(), it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A folder renamed inside the library keeps its watches, which follow
    // the folder, not the name: only the paths they stand for change.
    void rename_tree(const std::string& from, const std::string& to) {
        for (auto& [wd, path] : folders_) {
            if (auto next = moved_path(path, from, to)) path = std::move(*next);
        }
    }

    void lose_root(std::vector<std::string>& changed) {
        for (const auto& [wd, path] : folders_) ::inotify_rm_watch(inotify_.get(), wd);
        folders_.clear();
        root_wd_ = -1;
        changed.push_back(root_);
    }

    // Watches what the library folder's path leads to now, resolved afresh:
    // a link put in its place may lead elsewhere.
    void follow_root(std::vector<std::string>& changed) {
        const std::string root = paths::canonical_bytes(configured_);
        const int wd = ::inotify_add_watch(inotify_.get(), root.c_str(), kWatchMask);
        if (wd < 0) return;
        root_ = root;
        root_wd_ = wd;
        root_id_ = identity(root_);
        folders_[wd] = root_;
        add_subfolders(root_);
        changed.push_back(root_);
    }

    // A mount or unmount somewhere: when the library's path now leads to
    // another folder, that one is watched; otherwise mounts below it may have
    // come or gone, so the tree is walked afresh. Either way the library is
    // listed again.
    void mounts_changed(std::vector<std::string>& changed) {
        if (root_wd_ < 0) return follow_root(changed);
        if (paths::canonical_bytes(configured_) != root_ || identity(root_) != root_id_) {
            lose_root(changed);
            return follow_root(changed);
        }
        resync();
        changed.push_back(root_);
    }

    void add_error(std::string description) {
        std::lock_guard lock(mutex_);
        errors_.push_back(WatchError{std::move(description)});
    }

    void read_loop() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[3] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}};
        for (;;) {
            if (::poll(fds, 3, root_wd_ < 0 ? kReturnCheckMs : -1) < 0) {
                if (errno == EINTR) continue;
                add_error("event stream failed: " + os_text(errno));
                return;
            }
            if (fds[1].revents != 0) return;
            std::vector<std::string> changed;
            std::vector<ChangeEvent> ordered;
            for (;;) {
                const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t off = 0; off < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    handle_event(*ev, changed, ordered);
                }
            }
            // The kernel queues both halves of a rename at once: a first half
            // still alone once the queue is drained went out of the library.
            flush_moved_from(ordered);
            if (fds[2].revents & (POLLPRI | POLLERR)) mounts_changed(changed);
            if (root_wd_ < 0) follow_root(changed);
            watch_count_.store(folders_.size());
            if (changed.empty() && ordered.empty()) continue;
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            for (auto& path : changed) pending_[std::move(path)] = now;
            for (auto& event : ordered) ordered_.push_back(std::move(event));
        }
    }

    void flush_moved_from(std::vector<ChangeEvent>& ordered) {
        if (!moved_from_) return;
        if (moved_from_->folder) drop_tree(moved_from_->path);
        ordered.push_back(ChangeEvent{paths::to_text(moved_from_->path), ChangeEvent::Kind::Removed, {}});
        moved_from_.reset();
    }

    void handle_event(const inotify_event& ev, std::vector<std::string>& changed, std::vector<ChangeEvent>& ordered) {
        if (!(ev.mask & IN_MOVED_TO)) flush_moved_from(ordered);
        if (ev.mask & IN_Q_OVERFLOW) {
            // Events were lost, perhaps of folders made, moved or removed:
            // watch the tree afresh and rescan.
            add_error("event queue overflowed");
            resync();
            changed.push_back(root_);
            return;
        }
        const auto folder = folders_.find(ev.wd);
        if (folder == folders_.end()) return;
        if (ev.wd == root_wd_ && (ev.mask & kRootGone)) {
            lose_root(changed);
            return;
        }
        if (ev.mask & IN_IGNORED) {
            folders_.erase(folder);
            return;
        }
        std::string path = folder->second;
        if (ev.len > 0 && ev.name[0] != '\0') {
            path += '/';
            path += ev.name;
        }
        const bool is_folder = (ev.mask & IN_ISDIR) != 0;
        if (ev.mask & IN_MOVED_FROM) {
            moved_from_ = MovedFrom{ev.cookie, path, is_folder};
        } else if (ev.mask & IN_MOVED_TO) {
            if (moved_from_ && moved_from_->cookie == ev.cookie) {
                if (is_folder) {
                    rename_tree(moved_from_->path, path);
                    // Folders made in it just before may not be watched yet.
                    add_tree(path);
                }
                ordered.push_back(ChangeEvent{paths::to_text(path), ChangeEvent::Kind::Moved,
                                              paths::to_text(moved_from_->path)});
                moved_from_.reset();
            } else {
                flush_moved_from(ordered);
                if (is_folder) add_tree(path);  // moved in from outside
            }
        } else if (is_folder && (ev.mask & IN_CREATE)) {
            add_tree(path);
        } else if (ev.mask & IN_DELETE) {
            ordered.push_back(ChangeEvent{paths::to_text(path), ChangeEvent::Kind::Removed, {}});
        }
        changed.push_back(std::move(path));
    }

    void debounce_loop() {
        std::unique_lock lock(mutex_);
        auto next_check = Clock::now() + debounce_ / 4;
        std::optional<Clock::time_point> recheck;
        for (;;) {
            if (cv_.wait_until(lock, next_check, [this] { return stop_; })) return;
            const auto now = Clock::now();
            next_check = now + debounce_ / 4;
            std::vector<ChangeEvent> settled;
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (now - it->second >= debounce_) {
                    settled.push_back(ChangeEvent{paths::to_text(it->first), ChangeEvent::Kind::Changed, {}});
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
            if (!settled.empty()) {
                // Moves and removals first, in the order they happened.
                settled.insert(settled.begin(), std::make_move_iterator(ordered_.begin()),
                               std::make_move_iterator(ordered_.end()));
                ordered_.clear();
            }
            const bool due = settled.empty() && recheck && now >= *recheck;
            std::vector<WatchError> errors = std::exchange(errors_, {});
            lock.unlock();
            if (!settled.empty() || due) recheck = handler_(WatchBatch(std::move(settled)));
            if (!errors.empty()) handler_(WatchBatch(std::move(errors)));
            lock.lock();
            if (stop_) return;
        }
    }

    const std::chrono::milliseconds debounce_;
    const Handler handler_;
    Fd inotify_;
    Fd wake_;
    Fd mounts_;
    // The library folder as given, and as resolved when it was last watched (bytes).
    std::string configured_;
    std::string root_;
    std::optional<Identity> root_id_;
    int root_wd_ = -1;
    // Reader thread only, once it runs: watch descriptor to folder path.
    std::unordered_map<int, std::string> folders_;
    std::optional<MovedFrom> moved_from_;
    // The size of folders_, for other threads.
    std::atomic<std::size_t> watch_count_{0};

    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::unordered_map<std::string, Clock::time_point> pending_;
    std::vector<ChangeEvent> ordered_;
    std::vector<WatchError> errors_;

    std::thread reader_;
    std::thread debouncer_;
};

namespace {

using Clock = WatchMemory::Clock;

struct Move {
    std::string from;
    std::string to;
};

struct Carried {
    bool records = false;
    bool settings = false;
};

// A rename inside the library: the records at or below `from` and lastFile
// go to the new path, and so do removals seen there.
Carried carry_move(store::AppData& data, WatchMemory& memory, const std::string& from, const std::string& to) {
    Carried carried;
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [key, record] : data.files) {
        if (auto next = moved_path(key, from, to)) keys.emplace_back(key, std::move(*next));
    }
    for (auto& [old_key, new_key] : keys) {
        auto node = data.files.extract(old_key);
        auto [at, inserted] = data.files.try_emplace(std::move(new_key), node.mapped());
        // Renamed over another file: the place is the one of the file that is there now; a pin stays.
        if (!inserted) {
            const bool pinned = at->second.pinned;
            at->second = node.mapped();
            at->second.pinned = at->second.pinned || pinned;
        }
    }
    carried.records = !keys.empty();
    if (auto& last = data.settings.last_file) {
        if (auto next = moved_path(*last, from, to)) {
            last = std::move(*next);
            carried.settings = true;
        }
    }
    std::vector<std::pair<std::string, Clock::time_point>> marks;
    for (auto it = memory.removed.begin(); it != memory.removed.end();) {
        if (auto next = moved_path(it->first, from, to)) {
            marks.emplace_back(std::move(*next), it->second);
            it = memory.removed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [path, at] : marks) memory.removed.insert_or_assign(std::move(path), at);
    // What arrived at the new path is there; nothing of it was removed.
    memory.removed.erase(to);
    return carried;
}

// Whether the file of `key` is gone, as told by a folder that is there: the
// nearest folder of its path that exists, inside the library folder
// (`root`, bytes), can be read and holds no such entry. A file or folder
// that cannot be looked at (no permission) is not gone.
bool gone_for_good(const std::string& key, const std::string& root) {
    std::string path = paths::to_bytes(key);
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
    for (;;) {
        path = parent_of(path);
        if (!path_starts_with(path, root)) return false;
        if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && folder_is_there(path);
        if (errno != ENOENT) return false;
    }
}

// The newest removal seen at `key` or at a folder above it, inside the library.
std::optional<Clock::time_point> removed_at(const WatchMemory& memory, const std::string& key,
                                            const std::string& root) {
    std::optional<Clock::time_point> at;
    std::string path = key;
    while (path.size() > root.size()) {
        if (const auto found = memory.removed.find(path); found != memory.removed.end())
            at = at ? std::max(*at, found->second) : found->second;
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path.resize(slash);
    }
    return at;
}

bool is_stale(const store::FileState& record, std::time_t now) {
    if (record.pinned) return false;
    const auto age = static_cast<std::uint64_t>(STALE_RECORD_AGE.count());
    const auto wall = static_cast<std::uint64_t>(std::max<std::time_t>(now, 0));
    return !record.last_opened || *record.last_opened + age < wall;
}

// The records inside the library (`root`, text) of files gone for good: seen
// removed at least the grace time ago, or stale and never seen removed
// (`stale_too`). Expired removals are forgotten.
std::size_t prune_gone(store::AppData& data, WatchMemory& memory, const std::string& root,
                       const std::vector<LibraryEntry>& list, const WatchTimes& times, bool stale_too) {
    const auto now = Clock::now();
    const std::time_t wall = std::time(nullptr);
    const std::string root_bytes = paths::to_bytes(root);
    std::unordered_set<std::string_view> listed;
    listed.reserve(list.size());
    for (const auto& e : list) listed.insert(e.path);
    const std::size_t removed = std::erase_if(data.files, [&](const auto& record) {
        const auto& [key, state] = record;
        if (!path_starts_with(key, root) || listed.contains(key)) return false;
        const auto at = removed_at(memory, key, root);
        const bool due = at ? now - *at >= times.grace : stale_too && is_stale(state, wall);
        return due && gone_for_good(key, root_bytes);
    });
    std::erase_if(memory.removed, [&](const auto& mark) { return now - mark.second >= times.grace; });
    return removed;
}

// A listing that never settles (a build writing and removing files on and
// on) must not gather removals without end: past this many, the older half
// is forgotten, and records whose removal is forgotten are kept.
constexpr std::size_t kMaxRemovals = 1 << 16;

void forget_oldest_removals(WatchMemory& memory) {
    if (memory.removed.size() <= kMaxRemovals) return;
    std::vector<Clock::time_point> times;
    times.reserve(memory.removed.size());
    for (const auto& [path, at] : memory.removed) times.push_back(at);
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const Clock::time_point cut = *middle;
    std::erase_if(memory.removed, [&](const auto& mark) { return mark.second < cut; });
}

// When to look again for the records still waiting, never at once.
std::optional<Clock::time_point> next_check(const WatchMemory& memory, const WatchTimes& times) {
    if (memory.removed.empty()) return std::nullopt;
    auto earliest = Clock::time_point::max();
    for (const auto& [path, at] : memory.removed) earliest = std::min(earliest, at);
    auto when = std::max(earliest + times.grace, memory.last_change + times.settle);
    const auto now = Clock::now();
    if (when <= now) when = now + std::max(times.grace, times.settle);
    return when;
}

std::string moves_json(const std::vector<Move>& moves) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& m : moves) {
        w.begin_object();
        w.key("from").string(m.from);
        w.key("to").string(m.to);
        w.end_object();
    }
    w.end_array();
    return out;
}

// /proc/self/mountinfo writes a blank, tab, line feed and backslash of a mount point as \ooo.
std::string unescape_mount_point(std::string_view text) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::string mounts_of(const std::string& root_bytes) {
    std::ifstream in("/proc/self/mountinfo");
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        if (!(fields >> id >> parent >> device >> source >> point)) continue;
        point = unescape_mount_point(point);
        if (!path_starts_with(root_bytes, point) && !path_starts_with(point, root_bytes)) continue;
        out += id + ' ' + device + ' ' + point + '\n';
    }
    return out;
}

LibraryWatcher::LibraryWatcher(std::string folder, std::shared_ptr<std::atomic<bool>> replaced,
                               std::unique_ptr<DebouncedWatch> watch)
    : folder_(std::move(folder)), replaced_(std::move(replaced)), watch_(std::move(watch)) {}

LibraryWatcher::LibraryWatcher(LibraryWatcher&&) noexcept = default;
LibraryWatcher& LibraryWatcher::operator=(LibraryWatcher&&) noexcept = default;
LibraryWatcher::~LibraryWatcher() = default;

std::size_t LibraryWatcher::watch_count() const { return watch_ ? watch_->watch_count() : 0; }

void LibraryWatcher::mark_replaced(const state::Locked<store::AppData>::Guard&) {
    if (replaced_) replaced_->store(true);
}

Result<LibraryWatcher> start_watcher(shell::AppHandle& app, std::string folder) {
    auto replaced = std::make_shared<std::atomic<bool>>(false);
    // The listing the first batch compares with is the one at the start.
    auto memory = std::make_shared<WatchMemory>();
    memory->root = paths::canonical_text(folder);
    memory->mounts = mounts_of(paths::to_bytes(*memory->root));
    memory->device = device_of(paths::to_bytes(*memory->root));
    auto created = DebouncedWatch::create(WATCH_DEBOUNCE, [app = &app, folder, replaced, memory](const WatchBatch& batch) {
        return on_library_change(*app, folder, batch, *memory, replaced.get());
    });
    if (!created) return std::move(created).error();
    std::unique_ptr<DebouncedWatch> watch = std::move(created).value();
    // The watch takes the folder's bytes; its message names them as the page shows paths.
    if (Status watching = watch->watch_recursive(paths::to_bytes(folder)); !watching)
        return AppError::message(paths::lossy_text(watching.error().text()));
    return LibraryWatcher(std::move(folder), std::move(replaced), std::move(watch));
}

void replace_watcher(state::AppState& state, LibraryWatcher next) {
    // The slot's lock is held for this statement only.
    std::optional<LibraryWatcher> old = std::exchange(*state.watcher.lock(), std::move(next));
    if (!old) return;
    {
        auto data = state.data.lock();
        old->mark_replaced(data);
    }
    // Dropped holding no lock: it may wait for a batch that waits for the data lock.
    old.reset();
}

std::optional<Clock::time_point> on_library_change(shell::AppHandle& app, const std::string& folder,
                                                   const WatchBatch& batch, WatchMemory& memory,
                                                   const std::atomic<bool>* replaced) {
    const auto* events = std::get_if<std::vector<ChangeEvent>>(&batch);
    if (!events) return std::nullopt;
    auto* state = app.managed().try_state<state::AppState>();
    if (!state) return std::nullopt;
    std::vector<LibraryEntry> list;
    std::vector<Move> moves;
    std::optional<Clock::time_point> again;
    bool present = true;
    {
        auto data = state->data.lock();
        if (replaced && replaced->load()) return std::nullopt;
        const WatchTimes times = state->watch_times;
        Carried changed;
        if (!events->empty()) memory.last_change = Clock::now();
        for (const auto& event : *events) {
            if (event.kind == ChangeEvent::Kind::Removed) {
                memory.removed.insert_or_assign(event.path, Clock::now());
            } else if (event.kind == ChangeEvent::Kind::Moved) {
                const Carried carried = carry_move(*data, memory, event.from, event.path);
                if (carried.records || carried.settings) moves.push_back(Move{event.from, event.path});
                changed.records = changed.records || carried.records;
                changed.settings = changed.settings || carried.settings;
            }
            // A plain change leaves a removal standing: every removal also comes as a change of its path.
        }

        // Records go only for files gone for good from a library that is
        // there, read through the same path and mounts as when it was
        // listed: a folder moved away, deleted or on an unmounted drive may
        // come back, and its reading positions and pins with it. Looked at on
        // both sides of the scan, which may have met the folder half gone.
        const std::string root = paths::canonical_text(folder);
        const std::string root_bytes = paths::to_bytes(root);
        bool there = folder_is_there(root_bytes);
        list = scan_library(folder, data->files);
        there = there && folder_is_there(root_bytes);
        present = there;
        if (there) {
            const std::string mounts = mounts_of(root_bytes);
            if (!memory.root) {
                memory.root = root;
                memory.mounts = mounts;
            }
            if (*memory.root != root) {
                // The library's path leads elsewhere now (moved, with a link
                // left in its place): the records follow their files there.
                const std::string old = *memory.root;
                const auto inside_old = [&](std::string_view key) {
                    return path_starts_with(key, old) || path_starts_with(key, folder);
                };
                changed.records = store::adopt_canonical_keys(data->files, inside_old) || changed.records;
                if (auto& last = data->settings.last_file; last && inside_old(*last)) {
                    std::string resolved = paths::canonical_text(*last);
                    changed.settings = changed.settings || resolved != *last;
                    last = std::move(resolved);
                }
                moves.push_back(Move{old, root});
                list = scan_library(folder, data->files);
            }
            const bool lists_files = std::any_of(list.begin(), list.end(), [](const auto& e) { return e.in_library; });
            if (*memory.root != root || memory.mounts != mounts) {
                // Removals seen in another listing say nothing of this one.
                memory.removed.clear();
                memory.root = root;
                memory.mounts = mounts;
            } else if (Clock::now() - memory.last_change >= times.settle) {
                changed.records = prune_gone(*data, memory, root, list, times, lists_files) > 0 || changed.records;
            }
            // An unmounted drive leaves its mount point behind, empty and on
            // the device below: that is no library folder either.
            const auto device = device_of(root_bytes);
            if (memory.device && device != memory.device && !lists_files) {
                present = false;
            } else {
                memory.device = device;
            }
        }
        forget_oldest_removals(memory);
        again = next_check(memory, times);
        // A failed save is dropped: memory holds the change and the next
        // successful save writes it.
        if (changed.records) (void)store::save_files(*data);
        if (changed.settings) (void)store::save_settings(*data);
    }
    if (!moves.empty()) app.emit("library-moved", moves_json(moves));
    // Gone before the empty list, back after the full one: the page never
    // shows a missing folder as an empty one, not even for a moment.
    const char* folder_state = present ? R"({"present":true})" : R"({"present":false})";
    if (!present) app.emit("library-folder", folder_state);
    app.emit("library-changed", serialize_library_list(list));
    if (present) app.emit("library-folder", folder_state);
    return again;
}

}  // namespace korvelin::library
