#include "library/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "library/scan.hpp"
#include "paths/text.hpp"
#include "platform/fd.hpp"
#include "state/app_state.hpp"

namespace korvelin::library {

namespace {

using platform::Fd;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The library folder itself went: removed, moved away, or its drive unmounted.
constexpr std::uint32_t kRootGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// How often a lost library folder is looked for. Neither its return nor a
// drive's mount sends an event to a watch of the folder, and a watch of a
// parent would miss a mount.
constexpr int kReturnCheckMs = 250;

std::string os_text(int errnum) { return AppError::io(errnum).text(); }

// Whether the library folder is there to be read now.
bool folder_is_there(const std::string& folder) {
    if (folder.find('\0') != std::string::npos) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

// A recursive inotify watch with its own debouncer. The reader thread drains
// the event stream, adds watches for folders as they appear and drops those
// that go; each changed path is held back until it has been quiet for the
// debounce time. The debounce thread looks every quarter of that time and
// hands the settled paths to the handler as one batch, then the errors
// gathered meanwhile as another. When the library folder itself goes, every
// watch is dropped (a folder moved away is not followed to its new place) and
// the folder's path is looked at until something stands there again, which is
// then watched as at the start.
class DebouncedWatch {
public:
    using Handler = std::function<void(const WatchBatch&)>;
    using Clock = std::chrono::steady_clock;

    static Result<std::unique_ptr<DebouncedWatch>> create(std::chrono::milliseconds debounce, Handler handler) {
        auto watch = std::unique_ptr<DebouncedWatch>(new DebouncedWatch(debounce, std::move(handler)));
        watch->inotify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!watch->inotify_) return AppError::message("failed to create watcher: " + os_text(errno));
        watch->wake_ = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!watch->wake_) return AppError::message("failed to create watcher: " + os_text(errno));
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

    // Watches `folder` (following it when it is a link) and every folder below
    // it, then starts the event stream.
    Status watch_recursive(const std::string& folder) {
        if (folder.find('\0') != std::string::npos) {
            return AppError::message("failed to watch " + folder + ": " + os_text(EINVAL));
        }
        const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask);
        if (wd < 0) return AppError::message("failed to watch " + folder + ": " + os_text(errno));
        root_ = folder;
        root_wd_ = wd;
        folders_[wd] = folder;
        add_subfolders(folder);
        watch_count_.store(folders_.size());
        try {
            reader_ = std::thread([this] { read_loop(); });
        } catch (const std::system_error& e) {
            return AppError::message("failed to watch " + folder + ": " + os_text(e.code().value()));
        }
        return {};
    }

private:
    DebouncedWatch(std::chrono::milliseconds debounce, Handler handler)
        : debounce_(debounce), handler_(std::move(handler)) {}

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
    // folders removed or moved out of the library meanwhile.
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

    void lose_root(std::vector<std::string>& changed) {
        for (const auto& [wd, path] : folders_) ::inotify_rm_watch(inotify_.get(), wd);
        folders_.clear();
        root_wd_ = -1;
        changed.push_back(root_);
    }

    void follow_root(std::vector<std::string>& changed) {
        const int wd = ::inotify_add_watch(inotify_.get(), root_.c_str(), kWatchMask);
        if (wd < 0) return;
        root_wd_ = wd;
        folders_[wd] = root_;
        add_subfolders(root_);
        changed.push_back(root_);
    }

    void add_error(std::string description) {
        std::lock_guard lock(mutex_);
        errors_.push_back(WatchError{std::move(description)});
    }

    void read_loop() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, root_wd_ < 0 ? kReturnCheckMs : -1) < 0) {
                if (errno == EINTR) continue;
                add_error("event stream failed: " + os_text(errno));
                return;
            }
            if (fds[1].revents != 0) return;
            std::vector<std::string> changed;
            for (;;) {
                const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t off = 0; off < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    handle_event(*ev, changed);
                }
            }
            if (root_wd_ < 0) follow_root(changed);
            watch_count_.store(folders_.size());
            if (changed.empty()) continue;
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            for (auto& path : changed) pending_[std::move(path)] = now;
        }
    }

    void handle_event(const inotify_event& ev, std::vector<std::string>& changed) {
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
        if (ev.mask & IN_ISDIR) {
            if (ev.mask & IN_MOVED_FROM) drop_tree(path);
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) add_tree(path);
        }
        changed.push_back(std::move(path));
    }

    void debounce_loop() {
        std::unique_lock lock(mutex_);
        auto next_check = Clock::now() + debounce_ / 4;
        for (;;) {
            if (cv_.wait_until(lock, next_check, [this] { return stop_; })) return;
            const auto now = Clock::now();
            next_check = now + debounce_ / 4;
            std::vector<ChangeEvent> settled;
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (now - it->second >= debounce_) {
                    settled.push_back(ChangeEvent{it->first});
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
            std::vector<WatchError> errors = std::exchange(errors_, {});
            lock.unlock();
            if (!settled.empty()) handler_(WatchBatch(std::move(settled)));
            if (!errors.empty()) handler_(WatchBatch(std::move(errors)));
            lock.lock();
            if (stop_) return;
        }
    }

    const std::chrono::milliseconds debounce_;
    const Handler handler_;
    Fd inotify_;
    Fd wake_;
    std::string root_;
    int root_wd_ = -1;
    // Reader thread only, once it runs: watch descriptor to folder path.
    std::unordered_map<int, std::string> folders_;
    // The size of folders_, for other threads.
    std::atomic<std::size_t> watch_count_{0};

    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::unordered_map<std::string, Clock::time_point> pending_;
    std::vector<WatchError> errors_;

    std::thread reader_;
    std::thread debouncer_;
};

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
    auto created = DebouncedWatch::create(WATCH_DEBOUNCE, [app = &app, folder, replaced](const WatchBatch& batch) {
        on_library_change(*app, folder, batch, replaced.get());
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

void on_library_change(shell::AppHandle& app, const std::string& folder, const WatchBatch& batch,
                       const std::atomic<bool>* replaced) {
    if (!std::holds_alternative<std::vector<ChangeEvent>>(batch)) return;
    auto* state = app.managed().try_state<state::AppState>();
    if (!state) return;
    std::vector<LibraryEntry> list;
    {
        auto data = state->data.lock();
        if (replaced && replaced->load()) return;
        // Records go only for files that vanished from a folder that is still
        // there: a folder moved away, deleted or on an unmounted drive may
        // come back, and its reading positions and pins with it. Looked at on
        // both sides of the scan, which may have met the folder half gone.
        const bool there = folder_is_there(folder);
        list = scan_library(folder, data->files);
        std::size_t removed = 0;
        if (there && folder_is_there(folder)) {
            std::unordered_set<std::string_view> listed;
            listed.reserve(list.size());
            for (const auto& e : list) listed.insert(e.path);
            removed = std::erase_if(data->files, [&](const auto& record) {
                return path_starts_with(record.first, folder) && !listed.contains(record.first);
            });
        }
        // The save's failure is dropped: the records stay pruned in memory
        // and the next successful save writes that.
        if (removed > 0) (void)store::save_files(*data);
    }
    app.emit("library-changed", serialize_library_list(list));
}

}  // namespace korvelin::library
