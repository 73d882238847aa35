#include "pdf/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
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

    Impl(std::chrono::milliseconds quiet_time, FileChanged on_change)
        : quiet(quiet_time), handler(std::move(on_change)) {}

    std::chrono::milliseconds quiet;
    FileChanged handler;
    Fd inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::thread thread;

    std::mutex mutex;
    bool stop = false;
    std::map<std::string, int> folders;  // folder -> watch
    std::map<int, Names> watches;        // watch -> names
    std::map<std::string, Clock::time_point> pending;

    void set(const std::set<std::string>& paths) {
        std::map<std::string, Names> wanted;
        for (const std::string& path : paths) {
            if (path.find('\0') != std::string::npos) continue;
            auto [folder, name] = watched_place(path);
            wanted[folder][name].insert(path);
        }
        std::lock_guard lock(mutex);
        for (auto it = folders.begin(); it != folders.end();) {
            if (wanted.count(it->first) != 0) {
                ++it;
                continue;
            }
            (void)::inotify_rm_watch(inotify.get(), it->second);
            it = folders.erase(it);
        }
        watches.clear();
        for (auto& [folder, names] : wanted) {
            auto found = folders.find(folder);
            int wd = found != folders.end() ? found->second : ::inotify_add_watch(inotify.get(), folder.c_str(), kMask);
            if (wd < 0) continue;
            folders[folder] = wd;
            // Two spellings of one folder share a watch.
            for (auto& [name, originals] : names) watches[wd][name].insert(originals.begin(), originals.end());
        }
        for (auto it = pending.begin(); it != pending.end();) {
            it = paths.count(it->first) != 0 ? std::next(it) : pending.erase(it);
        }
    }

    void mark(const std::set<std::string>& originals, Clock::time_point now) {
        for (const std::string& path : originals) pending[path] = now;
    }

    void drain() {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        const auto now = Clock::now();
        while (true) {
            ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
            if (n <= 0) return;
            std::lock_guard lock(mutex);
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);  // NOLINT: the kernel's record layout
                p += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    for (auto& [wd, names] : watches)
                        for (auto& [name, originals] : names) mark(originals, now);
                    continue;
                }
                auto watch = watches.find(event->wd);
                if (watch == watches.end()) continue;
                if (event->len > 0) {
                    auto name = watch->second.find(event->name);
                    if (name != watch->second.end()) mark(name->second, now);
                }
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder went: its files read as gone.
                    for (auto& [name, originals] : watch->second) mark(originals, now);
                }
                if (event->mask & IN_IGNORED) {
                    watches.erase(watch);
                    std::erase_if(folders, [&](const auto& entry) { return entry.second == event->wd; });
                }
            }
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

void FileWatch::watch(const std::set<std::string>& paths) { impl_->set(paths); }

}  // namespace korvelin::pdf
