// Saves into a data folder on a small tmpfs that fills up, mounted in a user
// and mount namespace of a child process that is not root there (root's
// writes may use space reserved for it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data_dir.hpp"
#include "store/store.hpp"

// GCC 12 warns about members that designated initializers leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvelin::store {
namespace {

namespace fs = std::filesystem;
using testing::DataDir;

constexpr uid_t nobody = 65534;

bool write_text(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Becomes an unprivileged user in namespaces of its own with a tmpfs of
// `size` at `mount_point`; the reason it could not, or "".
std::string enter_small_tmpfs(const fs::path& mount_point, const char* size) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
        return std::string("cannot become nobody: ") + std::strerror(errno);
    // A changed user makes the process undumpable, and its /proc files root's.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0) return std::string("prctl: ") + std::strerror(errno);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("no user namespace: ") + std::strerror(errno);
    // The same ids inside as outside: not root there either.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return "cannot map the user";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, size) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    // The namespace's capabilities go too.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capset, &header, caps) != 0) return std::string("capset: ") + std::strerror(errno);
    return "";
}

// Fills the file system with `path`; the error that ended it.
int fill(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string block(4096, 'f');
    int error = 0;
    while (error == 0)
        if (::write(fd, block.data(), block.size()) < 0) error = errno;
    ::close(fd);
    return error;
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(dir)) found.push_back(item.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// What the child found wrong, one line each; "skip: ..." when it could not
// make the file system.
std::string run_on_full_disk(const fs::path& mount_point) {
    if (std::string why = enter_small_tmpfs(mount_point, "size=64k"); !why.empty()) return "skip: " + why;
    std::string wrong;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) wrong += what + "\n";
    };
    expect(::geteuid() != 0, "the child is root");

    const fs::path dir = mount_point / "data";
    fs::create_directory(dir);
    AppData data = load_state(dir);
    std::vector<std::string> heard;
    data.on_save = [&](const AppError* failure) { heard.push_back(failure ? failure->text() : "saved"); };
    data.settings.library_path = "/library";
    data.files["/library/a.pdf"] = {.page = 12};
    expect(save_files(data) && save_settings(data), "the first saves fail");
    const AppData before = load_state(dir);

    expect(fill(dir / "filler") == ENOSPC, "the disk did not fill up");
    data.settings.library_path = "/library/" + std::string(200, 'x');
    for (int i = 0; i < 50; ++i) data.files["/library/more-" + std::to_string(i) + ".pdf"] = {.page = 3};
    const Status files = save_files(data);
    const Status settings = save_settings(data);
    expect(!files && files.error().os_error() == ENOSPC, "files.json saved on a full disk");
    expect(!settings && settings.error().os_error() == ENOSPC, "settings.json saved on a full disk");
    expect(names(dir) == std::vector<std::string>{"files.json", "filler", "settings.json"},
           "left in the folder: " + [&] {
               std::string all;
               for (const auto& name : names(dir)) all += name + " ";
               return all;
           }());
    const AppData after = load_state(dir);
    expect(after.files == before.files && after.settings == before.settings, "the last good files changed");
    const std::string full = AppError::io(ENOSPC).text();
    expect(heard == std::vector<std::string>{full, full}, "not told of each failure");

    fs::remove(dir / "filler");
    expect(save_files(data) && save_settings(data), "no save after the room came back");
    expect(load_state(dir).files == data.files, "files.json is not the new one");
    expect(heard == std::vector<std::string>{full, full, "saved"}, "not told once that saves work again");
    return wrong;
}

TEST(FullDisk, AFailedSaveLeavesNoTemporaryFileKeepsTheLastGoodOneAndIsReported) {
    DataDir mount_point;
    // The child, no longer root, mounts over it.
    fs::permissions(mount_point.path(), fs::perms::all);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const std::string found = run_on_full_disk(mount_point.path());
        (void)!::write(report[1], found.data(), found.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string found;
    char buf[4096];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) found.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << found;
    if (found.starts_with("skip: ")) GTEST_SKIP() << found;
    EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace korvelin::store
