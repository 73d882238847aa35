// The watch on the files of the open documents. Each file is watched through
// its folder, so that a file replaced by a rename is seen as well as one
// rewritten in place. The folder is followed by its path, not its inode: one
// moved away or deleted and made anew (`mv out out.old; mkdir out`) is
// watched anew, through the nearest folder above it that is there. A change
// is reported once the file has been quiet for the quiet time: a writer (a
// LaTeX run, a download) takes a while to finish. The worker owns the watch
// and sets what it watches; the watch's own thread calls the handler, one
// path at a time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "error/result.hpp"
#include "pdf/file_open.hpp"

namespace korvelin::pdf {

inline constexpr std::chrono::milliseconds FILE_WATCH_QUIET{500};

// Called with the path exactly as it was given to watch().
using FileChanged = std::function<void(const std::string& path)>;

class FileWatch {
public:
    // "failed to create watcher: {}".
    static Result<std::unique_ptr<FileWatch>> create(std::chrono::milliseconds quiet, FileChanged handler);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches exactly these files from now on; a file or folder that cannot
    // be watched is left out. Any thread.
    void watch(const std::set<std::string>& paths);

    // What was found at a path when it was read (nullopt: nothing was there).
    using Expected = std::map<std::string, std::optional<FileIdentity>>;
    // The same, for files read before the watch was set on them: one that is
    // no longer what was read (replaced while it was being opened) is
    // reported as changed. Each path's expectation is checked once.
    void watch_as_read(const Expected& files);

private:
    struct Impl;
    explicit FileWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvelin::pdf
