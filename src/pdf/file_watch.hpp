// The watch on the files of the open documents. Each file is watched through
// its folder, so that a file replaced by a rename is seen as well as one
// rewritten in place. A change is reported once the file has been quiet for
// the quiet time: a writer (a LaTeX run, a download) takes a while to finish.
// The worker owns the watch and sets what it watches; the watch's own thread
// calls the handler, one path at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "error/result.hpp"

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

private:
    struct Impl;
    explicit FileWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvelin::pdf
