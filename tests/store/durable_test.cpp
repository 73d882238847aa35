// Saves made durable, and what a save that fails at any one of its system
// calls leaves behind: the stand-in FileOps below records every call and
// fails a chosen one the way a full disk or a failing drive does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data_dir.hpp"
#include "file_ops.hpp"
#include "store/store.hpp"

// GCC 12 warns about members that designated initializers leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvelin::store {
namespace {

namespace fs = std::filesystem;
using testing::DataDir;
using testing::NoLinks;

// Names each call by the file it acts on, "." for the data folder.
template <typename Base>
class Faulty : public Base {
public:
    Faulty(const fs::path& dir, std::optional<std::size_t> fail_at, int error = ENOSPC)
        : dir_(dir), fail_at_(fail_at), error_(error) {}

    mutable std::vector<std::string> calls;

    int open(const char* path, int flags, mode_t mode) const override {
        return fails("open " + name(path)) ? -1 : Base::open(path, flags, mode);
    }
    ssize_t write(int fd, const void* data, std::size_t size) const override {
        return fails("write " + fd_name(fd)) ? -1 : Base::write(fd, data, size);
    }
    int fsync(int fd) const override { return fails("fsync " + fd_name(fd)) ? -1 : Base::fsync(fd); }
    // A failing close still closes, as close(2) does.
    int close(int fd) const override {
        const bool failed = fails("close " + fd_name(fd));
        const int closed = Base::close(fd);
        if (!failed) return closed;
        errno = error_;
        return -1;
    }
    int rename(const char* from, const char* to) const override {
        return fails("rename " + name(from) + " " + name(to)) ? -1 : Base::rename(from, to);
    }
    int link(const char* from, const char* to) const override {
        return fails("link " + name(from) + " " + name(to)) ? -1 : Base::link(from, to);
    }

private:
    std::string name(const fs::path& path) const { return path == dir_ ? "." : path.filename().string(); }
    std::string fd_name(int fd) const { return name(fs::read_symlink("/proc/self/fd/" + std::to_string(fd))); }
    bool fails(std::string call) const {
        calls.push_back(std::move(call));
        if (calls.size() - 1 != fail_at_) return false;
        errno = error_;
        return true;
    }

    fs::path dir_;
    std::optional<std::size_t> fail_at_;
    int error_;
};

// The first `n` calls (a failed write still closes its file after it).
std::vector<std::string> first(const std::vector<std::string>& calls, std::size_t n) {
    return {calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(n, calls.size()))};
}

std::vector<std::string> leftovers(const DataDir& dir) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(dir.path()))
        if (item.path().extension() == ".tmp") found.push_back(item.path().filename().string());
    return found;
}

const std::vector<std::string> files_steps = {
    "open files.tmp",  "write files.tmp", "fsync files.tmp", "close files.tmp", "rename files.tmp files.json",
    "open .",          "fsync .",         "close .",
};

// The file is written, flushed and closed before the rename, and the folder
// flushed after it, for both files.
TEST(DurableSave, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    DataDir dir;
    AppData data = load_state(dir.path());
    data.files["/p.pdf"] = {.page = 4};
    const Faulty<FileOps> files(dir.path(), std::nullopt);
    ASSERT_TRUE(save_files(data, files));
    EXPECT_EQ(files.calls, files_steps);

    const Faulty<FileOps> settings(dir.path(), std::nullopt);
    ASSERT_TRUE(save_settings(data, settings));
    EXPECT_EQ(settings.calls, (std::vector<std::string>{"open settings.tmp", "write settings.tmp",
                                                        "fsync settings.tmp", "close settings.tmp",
                                                        "rename settings.tmp settings.json", "open .", "fsync .",
                                                        "close ."}));
}

// Whichever call fails, the save says so, no temporary file is left, and
// files.json holds the old text whole, or the new one once it was renamed.
// Only closing the folder, which can lose nothing, and a folder that cannot
// be flushed at all (EINVAL) do not fail the save.
TEST(DurableSave, AFailureAtAnyStepLeavesTheOldOrTheNewFileAndNoTemporary) {
    DataDir dir;
    AppData data = load_state(dir.path());
    data.files["/old.pdf"] = {.page = 3};
    ASSERT_TRUE(save_files(data));
    const std::string old_text = *dir.read("files.json");
    data.files["/new.pdf"] = {.page = 9};
    ASSERT_TRUE(save_files(data));
    const std::string new_text = *dir.read("files.json");

    for (int error : {ENOSPC, EIO}) {
        for (std::size_t step = 0; step < files_steps.size(); ++step) {
            SCOPED_TRACE(files_steps[step] + " fails with " + std::to_string(error));
            dir.write("files.json", old_text);
            // A left-over from an earlier run is overwritten and then removed too.
            dir.write("files.tmp", "left over");
            const Faulty<FileOps> ops(dir.path(), step, error);
            const Status saved = save_files(data, ops);
            EXPECT_EQ(first(ops.calls, step + 1), first(files_steps, step + 1));
            if (files_steps[step] == "close .") {
                EXPECT_TRUE(saved);
            } else {
                ASSERT_FALSE(saved);
                EXPECT_EQ(saved.error().os_error(), error);
            }
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
            EXPECT_EQ(dir.read("files.json"), step > 4 ? new_text : old_text);
        }
    }
    const Faulty<FileOps> unflushable(dir.path(), 6, EINVAL);
    EXPECT_TRUE(save_files(data, unflushable));
    EXPECT_EQ(unflushable.calls[6], "fsync .");
}

// The save after a failed load keeps the old file as a backup first. On a
// file system without links the backup is a copy; a failure at any step of
// it leaves files.json, the earlier backups and no partial copy or
// temporary file, and the next save still keeps the file.
TEST(DurableSave, AFailedBackupCopyLeavesTheFileAndEveryEarlierBackup) {
    const std::string bad = "{\"/a.pdf\": {\"page\": 70000}}";
    const std::vector<std::string> steps = {
        "open files.tmp",      "write files.tmp",       "fsync files.tmp",      "close files.tmp",
        "link files.json files.json.bad.2",             "open files.json.bad.2", "write files.json.bad.2",
        "fsync files.json.bad.2", "close files.json.bad.2", "rename files.tmp files.json",
        "open .",              "fsync .",               "close .",
    };
    for (std::size_t step = 0; step < steps.size(); ++step) {
        SCOPED_TRACE(steps[step]);
        DataDir dir;
        dir.write("files.json.bad", "the first run's file");
        dir.write("files.json", bad);
        AppData data = load_state(dir.path());
        ASSERT_TRUE(data.files_invalid);
        data.files["/b.pdf"] = {.page = 2};
        // The link fails as it does where there are none; that is no failure.
        const Faulty<NoLinks> ops(dir.path(), step == 4 ? std::nullopt : std::optional(step));
        const Status saved = save_files(data, ops);
        EXPECT_EQ(first(ops.calls, step + 1), first(steps, step + 1));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        if (step == 4 || steps[step] == "close .") {
            EXPECT_TRUE(saved);
        } else {
            EXPECT_FALSE(saved);
            // Before the rename files.json is as it was; no copy stands
            // unless the copy itself was done.
            if (step <= 9) {
                EXPECT_EQ(dir.read("files.json"), bad);
            }
            EXPECT_EQ(dir.backups().contains(2), step > 8);
            EXPECT_EQ(dir.backups().at(1), "the first run's file");
            // The next save keeps the file, once.
            ASSERT_TRUE(save_files(data, NoLinks()));
        }
        EXPECT_EQ(dir.backups(), (std::map<int, std::string>{{1, "the first run's file"}, {2, bad}}));
        EXPECT_EQ(load_state(dir.path()).files.at("/b.pdf").page, 2);
    }
}

// A newest backup that looks cut short by a killed copy (it is the start of
// the file) goes only once the new copy stands: a copy that then fails on
// a full disk would otherwise leave no backup at all.
TEST(DurableSave, ABackupThatLooksCutShortStaysWhenTheNewCopyFails) {
    const std::string bad = "{\"/a.pdf\": {\"page\": 70000}} " + std::string(100, 'x');
    DataDir dir;
    dir.write("files.json.bad", bad.substr(0, 20));
    dir.write("files.json", bad);
    AppData data = load_state(dir.path());
    data.files["/b.pdf"] = {.page = 2};
    const Faulty<NoLinks> full(dir.path(), 6);
    ASSERT_EQ(save_files(data, full).error().os_error(), ENOSPC);
    ASSERT_EQ(full.calls[6], "write files.json.bad.2");
    EXPECT_EQ(dir.backups(), (std::map<int, std::string>{{1, bad.substr(0, 20)}}));
    EXPECT_EQ(dir.read("files.json"), bad);

    ASSERT_TRUE(save_files(data, NoLinks()));
    EXPECT_EQ(dir.backups(), (std::map<int, std::string>{{2, bad}}));
}

// The observer hears of every failed save, and of the first that works
// after one, not of the saves that work as usual.
TEST(SaveObserver, HearsEachFailureAndTheFirstSuccessAfter) {
    DataDir dir;
    AppData data = load_state(dir.path());
    std::vector<int> heard;
    data.on_save = [&](const AppError* failure) { heard.push_back(failure ? failure->os_error() : 0); };
    ASSERT_TRUE(save_files(data));
    ASSERT_TRUE(save_settings(data));
    EXPECT_EQ(heard, std::vector<int>{});

    EXPECT_FALSE(save_files(data, Faulty<FileOps>(dir.path(), 1, ENOSPC)));
    EXPECT_FALSE(save_settings(data, Faulty<FileOps>(dir.path(), 2, EIO)));
    EXPECT_EQ(heard, (std::vector<int>{ENOSPC, EIO}));
    ASSERT_TRUE(save_settings(data));
    ASSERT_TRUE(save_files(data));
    EXPECT_EQ(heard, (std::vector<int>{ENOSPC, EIO, 0}));
    EXPECT_FALSE(save_files(data, Faulty<FileOps>(dir.path(), 0, ENOSPC)));
    EXPECT_EQ(heard, (std::vector<int>{ENOSPC, EIO, 0, ENOSPC}));
}

}  // namespace
}  // namespace korvelin::store
