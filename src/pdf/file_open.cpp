#include "pdf/file_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace korvelin::pdf {

FileIdentity FileIdentity::of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

std::optional<FileIdentity> identity_at(const std::string& bytes) {
    struct stat st {};
    if (::stat(bytes.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity::of(st);
}

namespace {

// Nullptr for a regular file; else what the name is, for the message.
const char* not_a_file(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

FileOpenResult open_regular_file(const std::string& bytes) {
    FileOpenResult result;
    // What the name is now; false when it is nothing to open.
    auto file_there = [&](int status, const struct stat& st) {
        if (status != 0) {
            result.cause = AppError::last_os_error().text();
            return false;
        }
        result.found = FileIdentity::of(st);
        const char* what = not_a_file(st.st_mode);
        if (what) result.cause = std::string("it is ") + what + ", not a file";
        return what == nullptr;
    };
    struct stat st {};
    // Checked before the open: opening a named pipe waits for a writer, and
    // opening a device may do anything.
    if (!file_there(::stat(bytes.c_str(), &st), st)) return result;
    // Non-blocking for the one open, in case a pipe took the name meanwhile;
    // reads of a regular file do not heed it.
    platform::Fd fd(::open(bytes.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        result.cause = AppError::last_os_error().text();
        return result;
    }
    if (!file_there(::fstat(fd.get(), &st), st)) return result;
    result.file = OpenedFile{std::move(fd), FileIdentity::of(st)};
    return result;
}

std::string not_answering_cause(std::chrono::milliseconds patience) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience).count();
    std::string waited = seconds >= 1 ? std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                                      : std::to_string(patience.count()) + " ms";
    return "the file is not answering (no answer in " + waited + "; is its drive or network share hung?)";
}

void open_in_background(FileOpener opener, std::string bytes, std::chrono::milliseconds patience,
                        std::function<void(FileOpenResult)> done) {
    // Whichever of the open and the patience ends first answers; the other
    // finds the answer given and goes.
    struct Race {
        std::mutex mutex;
        std::condition_variable answered_cv;
        std::function<void(FileOpenResult)> done;
        // Taken by the one that answers.
        std::function<void(FileOpenResult)> take() {
            std::lock_guard lock(mutex);
            return std::exchange(done, nullptr);
        }
    };
    auto race = std::make_shared<Race>();
    race->done = std::move(done);
    try {
        std::thread([race, opener = std::move(opener), bytes = std::move(bytes)] {
            FileOpenResult result = opener(bytes);
            auto answer = race->take();
            race->answered_cv.notify_all();
            // Too late: the file closes unused with `result`.
            if (answer) answer(std::move(result));
        }).detach();
    } catch (const std::system_error& e) {
        if (auto answer = race->take()) answer(FileOpenResult{std::nullopt, AppError::io(e.code().value()).text(), std::nullopt, false});
        return;
    }
    try {
        std::thread([race, patience] {
            std::unique_lock lock(race->mutex);
            if (race->answered_cv.wait_for(lock, patience, [&] { return !race->done; })) return;
            auto answer = std::exchange(race->done, nullptr);
            lock.unlock();
            answer(FileOpenResult{std::nullopt, not_answering_cause(patience), std::nullopt, true});
        }).detach();
    } catch (const std::system_error&) {
        // No clock: the open answers whenever it returns.
    }
}

}  // namespace korvelin::pdf
