// Backups made by copying, as on a file system without hard links (FAT,
// exFAT, some FUSE and network file systems): the stand-in FileOps below make
// link() fail the way those do, and writes fail the way a full disk does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data_dir.hpp"
#include "file_ops.hpp"
#include "store/store.hpp"

namespace korvelin::store {
namespace {

namespace fs = std::filesystem;
using testing::DataDir;
using testing::NoLinks;

// The disk fills up once `room` bytes of a backup's copy are written; writes
// come back short, a few bytes at a time, as they may.
class FullDisk : public NoLinks {
public:
    explicit FullDisk(std::size_t room) : room_(room) {}
    ssize_t write(int fd, const void* data, std::size_t size) const override {
        const fs::path name = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename();
        if (name.string().find(".bad") == std::string::npos) return FileOps::write(fd, data, size);
        if (room_ == 0) {
            errno = ENOSPC;
            return -1;
        }
        const std::size_t n = std::min({size, room_, std::size_t{7}});
        const ssize_t written = FileOps::write(fd, data, n);
        if (written > 0) room_ -= static_cast<std::size_t>(written);
        return written;
    }

private:
    mutable std::size_t room_;
};

std::vector<std::string> texts(const std::map<int, std::string>& kept) {
    std::vector<std::string> out;
    for (const auto& [number, text] : kept) out.push_back(text);
    return out;
}

// One run that finds files.json unreadable and saves over it.
Status run_with_bad_file(const DataDir& dir, const std::string& text, const FileOps& ops) {
    dir.write("files.json", text);
    AppData data = load_state(dir.path());
    EXPECT_TRUE(data.files_invalid);
    data.files["/lib/a.pdf"].page = 2;
    return save_files(data, ops);
}

std::string bad(int n) { return "{\"/run-" + std::to_string(n) + "\": {\"page\": 70000}} " + std::string(200, 'x'); }

// Each way link() fails on such file systems gives a copy, and a run of bad
// files keeps the newest three, each a file of its own with its own text.
TEST(CopiedBackups, RepeatedBadFilesKeepTheNewestThreeDistinctCopies) {
    for (int error : {EPERM, EOPNOTSUPP, EMLINK}) {
        SCOPED_TRACE(error);
        DataDir dir;
        const NoLinks ops(error);
        for (int run = 1; run <= 5; ++run) ASSERT_TRUE(run_with_bad_file(dir, bad(run), ops));
        const auto kept = dir.backups();
        EXPECT_EQ(texts(kept), (std::vector{bad(3), bad(4), bad(5)}));
        EXPECT_EQ(kept.begin()->first, 3);
        for (const auto& [number, text] : kept) {
            struct stat st {};
            const std::string name = number == 1 ? "files.json.bad" : "files.json.bad." + std::to_string(number);
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
        }
        EXPECT_EQ(load_state(dir.path()).files.at("/lib/a.pdf").page, 2);
    }
}

// A copy cut short by a full disk leaves nothing behind: the save fails,
// files.json stays, and once there is room the next save keeps the file
// whole without pushing out an earlier backup.
TEST(CopiedBackups, ACopyThatFailsPartWayLeavesNoBackup) {
    DataDir dir;
    for (int run = 1; run <= 2; ++run) ASSERT_TRUE(run_with_bad_file(dir, bad(run), NoLinks()));

    dir.write("files.json", bad(3));
    AppData data = load_state(dir.path());
    data.files["/lib/a.pdf"].page = 2;
    const FullDisk full(bad(3).size() / 2);
    const Status failed = save_files(data, full);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_error(), ENOSPC);
    EXPECT_EQ(dir.read("files.json"), bad(3));
    EXPECT_EQ(texts(dir.backups()), (std::vector{bad(1), bad(2)}));

    ASSERT_TRUE(save_files(data, NoLinks()));
    EXPECT_EQ(texts(dir.backups()), (std::vector{bad(1), bad(2), bad(3)}));
    EXPECT_EQ(load_state(dir.path()).files.at("/lib/a.pdf").page, 2);
}

// What a save killed between making the copy and the rename leaves behind,
// and the repeat of that save in the next run: the file is kept once, and
// the two earlier backups stay.
TEST(CopiedBackups, ASaveKilledAfterTheCopyIsRepeatedWithoutADuplicate) {
    // Ends the process where the rename would replace files.json.
    class KilledAtRename : public NoLinks {
    public:
        int rename(const char*, const char*) const override { ::_exit(0); }
    };
    DataDir dir;
    for (int run = 1; run <= 2; ++run) ASSERT_TRUE(run_with_bad_file(dir, bad(run), NoLinks()));
    dir.write("files.json", bad(3));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AppData data = load_state(dir.path());
        (void)save_files(data, KilledAtRename());
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(texts(dir.backups()), (std::vector{bad(1), bad(2), bad(3)}));

    AppData data = load_state(dir.path());
    ASSERT_TRUE(data.files_invalid);
    ASSERT_TRUE(save_files(data, NoLinks()));
    EXPECT_EQ(texts(dir.backups()), (std::vector{bad(1), bad(2), bad(3)}));
    EXPECT_EQ(dir.read("files.json"), "{}");
}

// A save killed while copying leaves the newest backup cut short (empty, or
// part of the file): the repeat keeps the whole file in its place and no
// earlier backup goes for it.
TEST(CopiedBackups, ACopyCutShortByAKillIsReplacedByTheWholeFile) {
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, bad(3).size() / 2, bad(3).size() - 1}) {
        SCOPED_TRACE(cut);
        DataDir dir;
        for (int run = 1; run <= 2; ++run) ASSERT_TRUE(run_with_bad_file(dir, bad(run), NoLinks()));
        dir.write("files.json.bad.3", bad(3).substr(0, cut));
        ASSERT_TRUE(run_with_bad_file(dir, bad(3), NoLinks()));
        EXPECT_EQ(texts(dir.backups()), (std::vector{bad(1), bad(2), bad(3)}));
    }
}

// The copy never writes over a file that stands at its name: here another
// instance keeps its own backup there just before the copy is made.
TEST(CopiedBackups, TheCopyNeverReplacesAFileAtItsName) {
    class Racing : public NoLinks {
    public:
        int link(const char* from, const char* to) const override {
            if (!raced_) {
                raced_ = true;
                std::FILE* f = std::fopen(to, "wb");
                std::fputs("another's backup", f);
                std::fclose(f);
            }
            return NoLinks::link(from, to);
        }

    private:
        mutable bool raced_ = false;
    };
    DataDir dir;
    ASSERT_TRUE(run_with_bad_file(dir, bad(1), Racing()));
    EXPECT_EQ(dir.backups(), (std::map<int, std::string>{{1, "another's backup"}, {2, bad(1)}}));
}

}  // namespace
}  // namespace korvelin::store
