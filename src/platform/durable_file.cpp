#include "platform/durable_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvelin::platform {

int FileOps::open(const char* path, int flags, mode_t mode) const { return ::open(path, flags, mode); }
ssize_t FileOps::write(int fd, const void* data, std::size_t size) const { return ::write(fd, data, size); }
int FileOps::fsync(int fd) const { return ::fsync(fd); }
int FileOps::close(int fd) const { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) const { return ::rename(from, to); }
int FileOps::link(const char* from, const char* to) const { return ::link(from, to); }

const FileOps& FileOps::system() {
    static const FileOps ops;
    return ops;
}

namespace {

Status write_all(const FileOps& ops, int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ops.write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::last_os_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The first failure among the steps on an open descriptor, which is closed
// in any case: close can report a write the disk refused.
Status write_sync_close(const FileOps& ops, int fd, std::string_view text) {
    Status made = write_all(ops, fd, text);
    if (made && ops.fsync(fd) != 0) made = AppError::last_os_error();
    if (ops.close(fd) != 0 && made) made = AppError::last_os_error();
    return made;
}

Status sync_folder(const FileOps& ops, const std::filesystem::path& folder) {
    const int fd = ops.open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return AppError::last_os_error();
    Status synced;
    // Some file systems cannot flush a folder and say so with EINVAL; their
    // renames are as durable as they get.
    if (ops.fsync(fd) != 0 && errno != EINVAL) synced = AppError::last_os_error();
    (void)ops.close(fd);
    return synced;
}

}  // namespace

Status write_flushed(const FileOps& ops, const std::filesystem::path& path, std::string_view text, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ops.open(path.c_str(), flags, 0666);
    if (fd < 0) {
        Status failed = AppError::last_os_error();
        // A file left at a temporary name by an earlier run is ours too; one
        // made exclusively is not.
        if (!exclusive) ::unlink(path.c_str());
        return failed;
    }
    Status made = write_sync_close(ops, fd, text);
    // A part written on a full disk holds space the user needs, and would
    // count as a file where the name matters (a backup).
    if (!made) ::unlink(path.c_str());
    return made;
}

Status replace_file(const FileOps& ops, const std::filesystem::path& target, const std::filesystem::path& temporary,
                    std::string_view text, const std::function<Status()>& before_rename) {
    if (Status s = write_flushed(ops, temporary, text); !s) return s;
    if (before_rename) {
        if (Status s = before_rename(); !s) {
            ::unlink(temporary.c_str());
            return s;
        }
    }
    if (ops.rename(temporary.c_str(), target.c_str()) != 0) {
        Status failed = AppError::last_os_error();
        ::unlink(temporary.c_str());
        return failed;
    }
    return sync_folder(ops, target.parent_path());
}

}  // namespace korvelin::platform
