// Opening a document's file: only a regular file is opened, without ever
// blocking on what is not one (a named pipe, a device), and the open runs on
// a thread of its own, so that a file that never answers (a hung network
// mount) holds up nothing but itself. Knows files, not PDFs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "platform/fd.hpp"

namespace korvelin::pdf {

// Which file a name led to, and what it held: another inode, size or content
// time is another file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileIdentity of(const struct stat& st);
    friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// What the file at a path is now; nullopt when it cannot be reached.
std::optional<FileIdentity> identity_at(const std::string& bytes);

struct OpenedFile {
    platform::Fd fd;
    FileIdentity identity;
};

// The outcome of one open: the file, or the cause (the text after "failed to
// open {}: "), with what was found at the path either way (nullopt: nothing),
// so that a watch set afterwards can tell whether it is still that file.
struct FileOpenResult {
    std::optional<OpenedFile> file;
    std::string cause;
    std::optional<FileIdentity> found;
    // No answer came within the patience; nothing is known of the path.
    bool timed_out = false;
};

// Opens the file at `bytes` for reading. What is not a regular file is
// refused by name ("it is a named pipe, not a file"), also when it took the
// name's place between the check and the open.
FileOpenResult open_regular_file(const std::string& bytes);

using FileOpener = std::function<FileOpenResult(const std::string& bytes)>;

// How long an open may take before it is answered as not answering.
inline constexpr std::chrono::milliseconds FILE_OPEN_PATIENCE{10000};

// The cause given for an open that did not return within its patience.
std::string not_answering_cause(std::chrono::milliseconds patience);

// Runs `opener` on `bytes` on a thread of its own and calls `done` once, on
// some other thread: with the outcome, or, when it has not come within
// `patience`, with a not-answering cause. The stuck thread is left to finish
// on its own; what it opens then is closed unused.
void open_in_background(FileOpener opener, std::string bytes, std::chrono::milliseconds patience,
                        std::function<void(FileOpenResult)> done);

}  // namespace korvelin::pdf
