// Replacing a small file so that a crash or a power cut at any moment leaves
// the old content or the new one whole, never an empty or partial file: the
// system calls this makes (a seam for tests) and the one replace that every
// state file goes through. Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "error/result.hpp"

namespace korvelin::platform {

// Each answers as the system call does (-1 and errno on failure). Tests hand
// in stand-ins that fail the way a full disk, a failing drive or a file
// system without hard links does.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int open(const char* path, int flags, mode_t mode) const;
    virtual ssize_t write(int fd, const void* data, std::size_t size) const;
    virtual int fsync(int fd) const;
    virtual int close(int fd) const;
    virtual int rename(const char* from, const char* to) const;
    virtual int link(const char* from, const char* to) const;

    // The system's own calls.
    static const FileOps& system();
};

// Writes `text` whole to `path` (created, or emptied; with `exclusive` only
// created, never replacing a file), flushes it to the disk and closes it. On
// a failure nothing is left at the path (but a file that stood there when
// `exclusive` refused it).
Status write_flushed(const FileOps& ops, const std::filesystem::path& path, std::string_view text,
                     bool exclusive = false);

// Replaces `target` with `text` through `temporary` in the same folder:
// written and flushed, renamed over the target, then the folder flushed so
// that the rename itself survives a power cut. `before_rename`, when given,
// runs once the new text is safe and the old file still in place; its failure
// ends the save there. A failure before the rename leaves the target as it
// was; whatever fails, no temporary file remains.
Status replace_file(const FileOps& ops, const std::filesystem::path& target, const std::filesystem::path& temporary,
                    std::string_view text, const std::function<Status()>& before_rename = {});

}  // namespace korvelin::platform
