#include "pdf/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "paths/text.hpp"
#include "platform/fd.hpp"

namespace korvelin::pdf {

namespace {

using platform::Fd;

// Everything that changes what a name in the folder reads as: writes in
// place, a file renamed over it, deleted or created, its attributes (a
// permission that now refuses it, or allows it); and the folder going away.
constexpr std::uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The folder and name to watch for a path: those of the file a link leads
// to, since that is what the document reads; the path as given when it
// cannot be resolved (a file that is gone, or not there yet). In bytes, as
// inotify names them.
std::pair<std::string, std::string> watched_place(const std::string& path) {
    const std::string bytes = paths::to_bytes(path);
    std::filesystem::path place(bytes);
    if (char* real = ::realpath(bytes.c_str(), nullptr)) {
        place = real;
        std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's result is malloc'ed
    }
    std::string folder = place.parent_path().string();
    return {folder.empty() ? std::string(".") : folder, place.filename().string()};
}

}  // namespace

struct FileWatch::Impl {
    using Clock = std::chrono::steady_clock;
    // name in the folder -> the paths, as given, that lead to it
    using Names = std::map<std::string, std::set<std::string>>;
    // A folder's own identity: one made anew in its place is another folder.
    using FolderId = std::optional<std::pair<dev_t, ino_t>>;

    struct Wanted {
        std::optional<FileIdentity> found;
        bool checked = true;  // nothing (left) to compare
    };

    Impl(std::chrono::milliseconds quiet_time, FileChanged on_change)
        : quiet(quiet_time), handler(std::move(on_change)) {}

    std::chrono::milliseconds quiet;
    FileChanged handler;
    Fd inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::thread thread;

    std::mutex mutex;
    bool stop = false;
    std::map<std::string, Wanted> wanted;      // path as given -> what was read there
    std::map<int, Names> folders;              // watch on a file's folder -> names
    std::map<int, std::set<std::string>> above;  // watch on a folder above -> names leading down
    std::map<std::string, FolderId> folder_ids;  // folder -> what it was when armed
    std::map<std::string, Clock::time_point> pending;

    void set(std::map<std::string, Wanted> next) {
        std::lock_guard lock(mutex);
        for (auto& [path, want] : next) {
            auto before = wanted.find(path);
            if (before != wanted.end() && before->second.found == want.found) want.checked = before->second.checked;
        }
        wanted = std::move(next);
        for (auto it = pending.begin(); it != pending.end();) {
            it = wanted.count(it->first) != 0 ? std::next(it) : pending.erase(it);
        }
        arm(Clock::now());
    }

    // Sets every watch from the paths again: each file's folder, as it is
    // now, and the nearest folder above it that is there, which tells when
    // the folder goes or comes back by name.
    void arm(Clock::time_point now) {
        std::map<std::string, Names> wanted_folders;
        for (const auto& [path, want] : wanted) {
            if (path.find('\0') != std::string::npos) continue;
            auto [folder, name] = watched_place(path);
            wanted_folders[folder][name].insert(path);
        }
        std::map<int, Names> next_folders;
        std::map<int, std::set<std::string>> next_above;
        std::map<std::string, FolderId> next_ids;
        for (auto& [folder, names] : wanted_folders) {
            // The folder above first, then the folder: one made between the
            // two is then seen either by its event or by the look below.
            watch_above(folder, next_above);
            struct stat st {};
            FolderId id;
            if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) id = std::make_pair(st.st_dev, st.st_ino);
            const int wd = id ? ::inotify_add_watch(inotify.get(), folder.c_str(), kMask) : -1;
            // Two spellings of one folder share a watch.
            if (wd >= 0)
                for (auto& [name, originals] : names) next_folders[wd][name].insert(originals.begin(), originals.end());
            auto before = folder_ids.find(folder);
            if (before != folder_ids.end() && before->second != id) {
                // Gone, or another folder now: what its names read as may have changed.
                for (auto& [name, originals] : names) mark(originals, now);
            }
            next_ids[folder] = id;
        }
        for (const auto& [wd, names] : folders)
            if (next_folders.count(wd) == 0 && next_above.count(wd) == 0) (void)::inotify_rm_watch(inotify.get(), wd);
        for (const auto& [wd, names] : above)
            if (next_folders.count(wd) == 0 && next_above.count(wd) == 0 && folders.count(wd) == 0)
                (void)::inotify_rm_watch(inotify.get(), wd);
        folders = std::move(next_folders);
        above = std::move(next_above);
        folder_ids = std::move(next_ids);

        // The watch is set: from here on a change shows as an event, and
        // one made before it shows here.
        for (auto& [path, want] : wanted) {
            if (want.checked) continue;
            want.checked = true;
            if (identity_at(paths::to_bytes(path)) != want.found) mark({path}, now);
        }
    }

    // Watches the nearest folder above `folder` that is there, for its child
    // on the way down. A missing folder made before that watch was set
    // (`mkdir -p` racing us) sends no event to it, so it is looked at
    // again, and the walk repeats from lower down while one has appeared.
    void watch_above(const std::string& folder, std::map<int, std::set<std::string>>& next_above) {
        const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
        for (int tries = 0; tries < 64; ++tries) {
            std::filesystem::path child = std::filesystem::path(folder).filename();
            std::filesystem::path up = parent;
            while (!child.empty()) {
                const int up_wd = ::inotify_add_watch(inotify.get(), up.c_str(), kMask | IN_ONLYDIR);
                if (up_wd >= 0) {
                    next_above[up_wd].insert(child.string());
                    break;
                }
                child = up.filename();
                up = up.parent_path();
            }
            if (child.empty() || up == parent) return;
            struct stat st {};
            if (::stat((up / child).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        }
    }

    void mark(const std::set<std::string>& originals, Clock::time_point now) {
        for (const std::string& path : originals) pending[path] = now;
    }

    void drain() {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        const auto now = Clock::now();
        constexpr std::uint32_t gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
        while (true) {
            ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
            if (n <= 0) return;
            std::lock_guard lock(mutex);
            bool rearm = false;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);  // NOLINT: the kernel's record layout
                p += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    for (auto& [wd, names] : folders)
                        for (auto& [name, originals] : names) mark(originals, now);
                    rearm = true;
                    continue;
                }
                if (auto folder = folders.find(event->wd); folder != folders.end()) {
                    if (event->len > 0) {
                        auto name = folder->second.find(event->name);
                        if (name != folder->second.end()) mark(name->second, now);
                    }
                    if (event->mask & gone) {
                        // The folder went: its files read as gone, and a
                        // folder made anew under its name is watched instead.
                        for (auto& [name, originals] : folder->second) mark(originals, now);
                        rearm = true;
                    }
                }
                if (auto up = above.find(event->wd); up != above.end()) {
                    if ((event->len > 0 && up->second.count(event->name) != 0) || (event->mask & gone)) rearm = true;
                }
                if (event->mask & IN_IGNORED) {
                    // The kernel dropped it: nothing to remove any more.
                    folders.erase(event->wd);
                    above.erase(event->wd);
                }
            }
            if (rearm) arm(now);
        }
    }

    // The paths that have been quiet long enough, and how long until the next one is.
    std::vector<std::string> settled(int& timeout_ms) {
        std::lock_guard lock(mutex);
        std::vector<std::string> due;
        const auto now = Clock::now();
        timeout_ms = -1;
        for (auto it = pending.begin(); it != pending.end();) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(it->second + quiet - now);
            if (left.count() <= 0) {
                due.push_back(it->first);
                it = pending.erase(it);
                continue;
            }
            if (timeout_ms < 0 || left.count() < timeout_ms) timeout_ms = static_cast<int>(left.count());
            ++it;
        }
        return due;
    }

    void run() {
        int timeout_ms = -1;
        while (true) {
            for (const std::string& path : settled(timeout_ms)) handler(path);
            pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            int ready = ::poll(fds, 2, timeout_ms);
            if (ready < 0 && errno != EINTR) return;
            {
                std::lock_guard lock(mutex);
                if (stop) return;
            }
            if (ready > 0 && (fds[0].revents & POLLIN)) drain();
        }
    }
};

FileWatch::FileWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FileWatch>> FileWatch::create(std::chrono::milliseconds quiet, FileChanged handler) {
    auto impl = std::make_unique<Impl>(quiet, std::move(handler));
    if (impl->inotify.get() < 0 || impl->wake.get() < 0) {
        return AppError::message("failed to create watcher: " + AppError::last_os_error().text());
    }
    try {
        impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return AppError::message("failed to create watcher: " + AppError::io(e.code().value()).text());
    }
    return std::unique_ptr<FileWatch>(new FileWatch(std::move(impl)));
}

FileWatch::~FileWatch() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}

void FileWatch::watch(const std::set<std::string>& paths) {
    std::map<std::string, Impl::Wanted> wanted;
    for (const std::string& path : paths) wanted[path] = Impl::Wanted{};
    impl_->set(std::move(wanted));
}

void FileWatch::watch_as_read(const Expected& files) {
    std::map<std::string, Impl::Wanted> wanted;
    for (const auto& [path, found] : files) wanted[path] = Impl::Wanted{found, false};
    impl_->set(std::move(wanted));
}

}  // namespace korvelin::pdf
