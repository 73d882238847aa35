#include "library/watcher.hpp"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/scan.hpp"
#include "library/temp_dir.hpp"
#include "paths/text.hpp"
#include "pdf/engine.hpp"
#include "state/app_state.hpp"
#include "support/recording_app.hpp"

namespace korvelin::library {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testing::TempDir;
using testing::make_dirs;
using testing::write_file;

constexpr auto kEventTimeout = 10s;
constexpr const char* kChanged = "library-changed";
constexpr const char* kMoved = "library-moved";
constexpr const char* kFolder = "library-folder";
constexpr const char* kNotThere = R"({"present":false})";
constexpr const char* kThere = R"({"present":true})";
// Short, so that a record's wait shows within a test; the order of the real ones.
constexpr WatchTimes kTimes{1500ms, 400ms};

using Kind = ChangeEvent::Kind;
ChangeEvent changed(std::string path) { return ChangeEvent{std::move(path), Kind::Changed, {}}; }
ChangeEvent removed(std::string path) { return ChangeEvent{std::move(path), Kind::Removed, {}}; }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kEventTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct Isolated {
    bool ran = false;
    int status = -1;
    std::string output;
};

// Runs one test of this binary again, alone, under unshare(1) with `args`:
// in a mount namespace, say, or as an ordinary user. `ran` is false when
// such a namespace cannot be made here.
Isolated run_isolated(const std::string& args, const std::string& test) {
    Isolated result;
    if (std::system(("unshare " + args + " true >/dev/null 2>&1").c_str()) != 0) return result;
    result.ran = true;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "unshare " + args + " '" + exe + "' --gtest_also_run_disabled_tests --gtest_filter=" +
                                test + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) result.output.append(buffer, n);
    const int status = ::pclose(out);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class LibraryWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(lib);
        make_dirs(data_dir);
    }

    state::AppState& register_state(FileStates files = {}) {
        store::AppData data;
        data.data_dir = data_dir;
        data.settings.library_path = lib;
        data.files = std::move(files);
        auto owned = std::make_unique<state::AppState>(pdf::make_pdf_channel().engine, std::move(data));
        owned->watch_times = kTimes;
        state = owned.get();
        EXPECT_TRUE(app.managed().manage(std::move(owned)));
        return *state;
    }

    std::optional<store::FileState> record(const std::string& key) {
        auto data = state->data.lock();
        const auto found = data->files.find(key);
        if (found == data->files.end()) return std::nullopt;
        return found->second;
    }

    void watch(const std::string& folder) {
        auto watcher = start_watcher(app, folder);
        ASSERT_TRUE(watcher) << watcher.error().text();
        replace_watcher(*state, std::move(watcher).value());
    }

    // The first "library-changed" payload that satisfies `pred`, or "" at the timeout.
    std::string wait_for_list(const std::function<bool(const std::string&)>& pred) {
        std::string found;
        eventually([&] {
            for (const auto& p : app.payloads(kChanged)) {
                if (pred(p)) {
                    found = p;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<std::string> record_keys() {
        auto data = state->data.lock();
        std::vector<std::string> keys;
        for (const auto& [k, v] : data->files) keys.push_back(k);
        return keys;
    }

    // Whether the latest "library-folder" payload is `payload`, within the timeout.
    bool folder_state_becomes(const std::string& payload) {
        return eventually([&] {
            const auto all = app.payloads(kFolder);
            return !all.empty() && all.back() == payload;
        });
    }

    bool files_json_written() const { return std::filesystem::exists(data_dir + "/files.json"); }

    TempDir tmp;
    const std::string lib = tmp / "lib";
    const std::string data_dir = tmp / "data";
    // Declared after the folders, so its watchers stop before they are removed.
    testing::RecordingApp app;
    state::AppState* state = nullptr;
};

TEST_F(LibraryWatcherTest, ANewFileInANewSubfolderIsListedAfterTheQuietTimeWithoutASave) {
    register_state();
    watch(lib);

    const auto changed = std::chrono::steady_clock::now();
    make_dirs(lib + "/sub");
    write_file(lib + "/sub/new.pdf");
    const std::string list = wait_for_list([](const std::string& p) { return p.find("sub/new.pdf") != p.npos; });
    ASSERT_THAT(list, HasSubstr("\"relPath\":\"sub/new.pdf\""));
    EXPECT_GE(std::chrono::steady_clock::now() - changed, WATCH_DEBOUNCE);
    EXPECT_EQ(list, serialize_library_list(scan_library(lib, {})));
    EXPECT_FALSE(files_json_written());

    // The new subfolder is watched itself: a file added to it alone brings a batch.
    std::this_thread::sleep_for(1s);
    write_file(lib + "/sub/second.pdf");
    EXPECT_THAT(wait_for_list([](const std::string& p) { return p.find("sub/second.pdf") != p.npos; }),
                HasSubstr("sub/second.pdf"));
}

// A batch comes at the first check after the changes have been quiet for the
// debounce time, so at most one check interval late. Each change is made
// right after a batch, when the next check is a whole interval away: a check
// interval far above a quarter of the quiet time shows as lateness. The best
// of three is bounded, with room for a loaded machine.
TEST_F(LibraryWatcherTest, ABatchComesWithinACheckIntervalOfTheQuietTime) {
    register_state();
    watch(lib);
    write_file(lib + "/first.pdf");
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    std::vector<std::chrono::milliseconds> late;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto changed = std::chrono::steady_clock::now();
        write_file(lib + "/next" + std::to_string(i) + ".pdf");
        ASSERT_TRUE(app.wait_for(kChanged, 2 + i, kEventTimeout));
        late.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed) -
            WATCH_DEBOUNCE);
    }
    const auto best = *std::min_element(late.begin(), late.end());
    EXPECT_GE(best.count(), 0);
    EXPECT_LE(best, WATCH_CHECK_INTERVAL + 375ms) << "late by " << late[0].count() << ", " << late[1].count() << " and "
                                                  << late[2].count() << " ms after the quiet time";
}

// A deleted file's record waits out the grace time, then goes and is saved.
// Records of files that are there stay, listed or not (a hidden folder, a
// file that is not a PDF), and so do records outside the library.
TEST_F(LibraryWatcherTest, ADeletedFilesRecordGoesAfterTheGraceTimeAndRecordsOfFilesThereStay) {
    write_file(lib + "/a.pdf");
    write_file(lib + "/keep.pdf");
    write_file(lib + "/.hidden/h.pdf");
    write_file(lib + "/notes.txt");
    store::FileState pinned;
    pinned.pinned = true;
    store::FileState read;
    read.page = 4;
    register_state({
        {lib + "/a.pdf", pinned},
        {lib + "/keep.pdf", read},
        {lib + "/.hidden/h.pdf", read},
        {lib + "/notes.txt", read},
        {tmp / "lib2/x.pdf", read},  // a sibling whose name begins with the folder's
        {tmp / "elsewhere/y.pdf", read},
    });
    watch(lib);

    const auto deleted = std::chrono::steady_clock::now();
    ASSERT_EQ(std::remove((lib + "/a.pdf").c_str()), 0);
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    EXPECT_THAT(app.payloads(kChanged).front(), Not(HasSubstr("a.pdf")));
    EXPECT_TRUE(record(lib + "/a.pdf")) << "gone before the grace time";

    ASSERT_TRUE(eventually([&] { return !record(lib + "/a.pdf"); }));
    EXPECT_GE(std::chrono::steady_clock::now() - deleted, kTimes.grace);
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/keep.pdf", lib + "/.hidden/h.pdf", lib + "/notes.txt",
                                                    tmp / "lib2/x.pdf", tmp / "elsewhere/y.pdf"));
    ASSERT_TRUE(files_json_written());
    const auto saved = store::load_state(data_dir);
    EXPECT_EQ(saved.files.size(), 5u);
    EXPECT_EQ(saved.files.at(lib + "/keep.pdf").page, 4);
}

// Renamed in a file manager, or with mv: the records, pins and lastFile
// follow the files to their new paths, folders with everything below them,
// and the page is told where each went.
TEST_F(LibraryWatcherTest, RenamesAndMovesInsideTheLibraryKeepRecordsPinsAndTheLastFile) {
    write_file(lib + "/Papers/x.pdf");
    write_file(lib + "/Papers/deep/y.pdf");
    write_file(lib + "/one.pdf");
    store::FileState read;
    read.page = 5;
    store::FileState pinned;
    pinned.pinned = true;
    pinned.page = 9;
    register_state({{lib + "/Papers/x.pdf", read}, {lib + "/Papers/deep/y.pdf", pinned}, {lib + "/one.pdf", read}});
    state->data.lock()->settings.last_file = lib + "/Papers/deep/y.pdf";
    watch(lib);

    std::filesystem::rename(lib + "/Papers", lib + "/Papers 2024");
    std::filesystem::rename(lib + "/one.pdf", lib + "/Papers 2024/deep/renamed.pdf");
    const std::string list = wait_for_list([](const std::string& p) { return p.find("renamed.pdf") != p.npos; });
    EXPECT_THAT(list, HasSubstr("\"relPath\":\"Papers 2024/x.pdf\""));
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/Papers 2024/x.pdf", lib + "/Papers 2024/deep/y.pdf",
                                                    lib + "/Papers 2024/deep/renamed.pdf"));
    EXPECT_EQ(record(lib + "/Papers 2024/x.pdf").value_or(store::FileState{}).page, 5);
    EXPECT_TRUE(record(lib + "/Papers 2024/deep/y.pdf").value_or(store::FileState{}).pinned);
    EXPECT_EQ(state->data.lock()->settings.last_file, lib + "/Papers 2024/deep/y.pdf");
    ASSERT_GE(app.count(kMoved), 1u);
    std::string moves;
    for (const auto& p : app.payloads(kMoved)) moves += p;
    EXPECT_THAT(moves, HasSubstr("{\"from\":\"" + lib + "/Papers\",\"to\":\"" + lib + "/Papers 2024\"}"));
    EXPECT_THAT(moves, HasSubstr("{\"from\":\"" + lib + "/one.pdf\",\"to\":\"" + lib +
                                     "/Papers 2024/deep/renamed.pdf\"}"));

    // Saved, and still so well past the grace time; renamed back, all is as it was.
    const auto saved = store::load_state(data_dir);
    EXPECT_EQ(saved.files.at(lib + "/Papers 2024/x.pdf").page, 5);
    EXPECT_EQ(saved.settings.last_file, lib + "/Papers 2024/deep/y.pdf");
    std::filesystem::rename(lib + "/Papers 2024", lib + "/Papers");
    EXPECT_TRUE(eventually([&] { return record(lib + "/Papers/deep/y.pdf").has_value(); }));
    std::this_thread::sleep_for(kTimes.grace + kTimes.settle + 500ms);
    EXPECT_EQ(record(lib + "/Papers/x.pdf").value_or(store::FileState{}).page, 5);
    EXPECT_EQ(record(lib + "/Papers/deep/y.pdf").value_or(store::FileState{}).page, 9);

    // The renamed folder is watched under its new name.
    write_file(lib + "/Papers/z.pdf");
    EXPECT_THAT(wait_for_list([](const std::string& p) { return p.find("Papers/z.pdf") != p.npos; }),
                HasSubstr("Papers/z.pdf"));
}

// rm, then the same file back a moment later (a rebuild, a branch switch, a
// download again): within the grace time it is the same file.
TEST_F(LibraryWatcherTest, AFileDeletedAndWrittenAgainWithinTheGraceTimeKeepsItsRecord) {
    write_file(lib + "/paper.pdf");
    write_file(lib + "/sub/b.pdf");
    store::FileState pinned;
    pinned.pinned = true;
    pinned.page = 12;
    register_state({{lib + "/paper.pdf", pinned}, {lib + "/sub/b.pdf", pinned}});
    state->data.lock()->settings.last_file = lib + "/paper.pdf";
    watch(lib);

    ASSERT_EQ(std::remove((lib + "/paper.pdf").c_str()), 0);
    std::filesystem::rename(lib + "/sub", tmp / "sub-away");  // a subfolder moved out for a moment
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    std::this_thread::sleep_for(kTimes.grace / 2);
    write_file(lib + "/paper.pdf", "%PDF-1.7\nnew");
    std::filesystem::rename(tmp / "sub-away", lib + "/sub");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/b.pdf") != p.npos; }).empty());
    std::this_thread::sleep_for(kTimes.grace + kTimes.settle + 500ms);
    EXPECT_EQ(record(lib + "/paper.pdf"), pinned);
    EXPECT_EQ(record(lib + "/sub/b.pdf"), pinned);
    EXPECT_EQ(state->data.lock()->settings.last_file, lib + "/paper.pdf");
}

TEST_F(LibraryWatcherTest, AHundredFilesCopiedAtOnceGiveAFewBatches) {
    register_state();
    watch(lib);
    for (int i = 0; i < 100; ++i) write_file(lib + "/batch/file" + std::to_string(i) + ".pdf");

    const std::string all =
        wait_for_list([](const std::string& p) { return count_of(p, "\"inLibrary\":true") == 100; });
    EXPECT_EQ(count_of(all, "\"inLibrary\":true"), 100u);
    std::this_thread::sleep_for(1s);  // let any late batch arrive
    EXPECT_GE(app.count(kChanged), 1u);
    EXPECT_LE(app.count(kChanged), 10u);
}

TEST_F(LibraryWatcherTest, HiddenAndTextFilesStillRescanAndAHeldWatcherLockDoesNotBlockTheHandler) {
    write_file(lib + "/a.pdf");
    register_state();
    watch(lib);
    const auto slot = state->watcher.lock();  // as set_library_folder may hold it
    write_file(lib + "/.hidden");
    write_file(lib + "/readme.txt");
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    EXPECT_EQ(app.payloads(kChanged).front(), serialize_library_list(scan_library(lib, {})));
}

TEST_F(LibraryWatcherTest, AfterAFolderSwitchTheOldWatchersBatchesAreNotHandled) {
    const std::string other = tmp / "other";
    make_dirs(other);
    store::FileState read;
    register_state({{lib + "/gone.pdf", read}});
    watch(lib);

    // A change just before the switch leaves a batch pending in the old watcher.
    write_file(lib + "/before.pdf");
    watch(other);
    write_file(other + "/after.pdf");
    ASSERT_THAT(wait_for_list([](const std::string& p) { return p.find("after.pdf") != p.npos; }),
                HasSubstr("after.pdf"));
    std::this_thread::sleep_for(1s);
    for (const auto& payload : app.payloads(kChanged)) EXPECT_THAT(payload, Not(HasSubstr("before.pdf")));
    // Only the current watcher prunes, and only inside its own folder.
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/gone.pdf"));
}

TEST_F(LibraryWatcherTest, StartFailsWithTheFolderAndTheCauseForAMissingFolder) {
    register_state();
    const std::string gone = tmp / "gone";
    auto watcher = start_watcher(app, gone);
    ASSERT_FALSE(watcher);
    EXPECT_EQ(watcher.error().text(), "failed to watch " + gone + ": " + AppError::io(ENOENT).text());

    // Cut short at the zero byte, the path would name the library folder itself.
    const std::string cut = lib + std::string("\0/x", 3);
    auto refused = start_watcher(app, cut);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "failed to watch " + cut + ": " + AppError::io(EINVAL).text());
}

// The handler called directly, with no wait: the rules that decide a prune.
TEST_F(LibraryWatcherTest, TheHandlerDropsErrorsAndReplacedWatchersAndPrunesOnlyWhatWasSeenRemoved) {
    store::FileState pinned;
    pinned.pinned = true;
    store::FileState recent;
    recent.last_opened = static_cast<std::uint64_t>(std::time(nullptr));
    write_file(tmp / "outside.pdf");
    write_file(lib + "/there.pdf");
    register_state({{lib + "/a.pdf", pinned},
                    {lib + "/sub/b.pdf", {}},
                    {lib + "/never-seen.pdf", recent},
                    {lib + "/there.pdf", {}},
                    {tmp / "outside.pdf", pinned}});
    state->watch_times = WatchTimes{0ms, 0ms};
    WatchMemory memory;
    const WatchBatch changes =
        std::vector<ChangeEvent>{removed(lib + "/a.pdf"), removed(lib + "/sub"), removed(lib + "/there.pdf")};

    on_library_change(app, lib, std::vector<WatchError>{{"event queue overflowed"}}, memory);
    const std::atomic<bool> replaced{true};
    on_library_change(app, lib, changes, memory, &replaced);
    EXPECT_EQ(app.count(kChanged), 0u);
    EXPECT_EQ(record_keys().size(), 5u);

    // Without AppState the batch is dropped.
    testing::RecordingApp bare;
    on_library_change(bare, lib, changes, memory);
    EXPECT_EQ(bare.count(kChanged), 0u);

    // Seen removed and gone: pruned. Never seen removed, or there after all: kept.
    EXPECT_FALSE(on_library_change(app, lib, changes, memory));
    ASSERT_EQ(app.count(kChanged), 1u);
    EXPECT_THAT(record_keys(),
                UnorderedElementsAre(lib + "/never-seen.pdf", lib + "/there.pdf", tmp / "outside.pdf"));
    EXPECT_TRUE(files_json_written());
    EXPECT_EQ(app.payloads(kChanged).front(),
              serialize_library_list(scan_library(lib, {{tmp / "outside.pdf", pinned}})));
    EXPECT_TRUE(memory.removed.empty());

    // Nothing to prune: the list is sent again and nothing is written.
    std::filesystem::remove(data_dir + "/files.json");
    on_library_change(app, lib, std::vector<ChangeEvent>{}, memory);
    EXPECT_EQ(app.count(kChanged), 2u);
    EXPECT_FALSE(files_json_written());
}

// Within the grace time, or while the listing changes, nothing goes; the
// handler asks to be called again once both have passed.
TEST_F(LibraryWatcherTest, TheHandlerWaitsForTheGraceAndAQuietListingAndAsksToBeCalledAgain) {
    register_state({{lib + "/a.pdf", {}}});
    state->watch_times = WatchTimes{60s, 10s};
    WatchMemory memory;
    const auto before = std::chrono::steady_clock::now();
    const auto again = on_library_change(app, lib, std::vector<ChangeEvent>{removed(lib + "/a.pdf")}, memory);
    ASSERT_TRUE(again);
    EXPECT_GE(*again, before + 60s);
    EXPECT_LE(*again, std::chrono::steady_clock::now() + 60s);
    EXPECT_EQ(record_keys().size(), 1u);

    // The grace is over, but the listing changed just now.
    memory.removed.begin()->second -= 61s;
    on_library_change(app, lib, std::vector<ChangeEvent>{changed(lib + "/other.pdf")}, memory);
    EXPECT_EQ(record_keys().size(), 1u);
    // Quiet for the settle time: the check prunes.
    memory.last_change -= 11s;
    EXPECT_FALSE(on_library_change(app, lib, std::vector<ChangeEvent>{}, memory));
    EXPECT_TRUE(record_keys().empty());
}

// A library folder that is not there to be read, or that was listed under
// other mounts, prunes nothing of what was seen removed; once it is back as
// it was, records of files that vanished from it go.
TEST_F(LibraryWatcherTest, AFolderThatIsNotThereOrUnreadablePrunesNothing) {
    store::FileState pinned;
    pinned.pinned = true;
    write_file(lib + "/a.pdf");
    write_file(lib + "/gone.pdf");
    register_state({{lib + "/a.pdf", pinned}, {lib + "/gone.pdf", {}}});
    state->watch_times = WatchTimes{0ms, 0ms};
    WatchMemory memory;
    memory.root = lib;
    memory.mounts = mounts_of(lib);
    const WatchBatch changes = std::vector<ChangeEvent>{removed(lib + "/a.pdf"), removed(lib + "/gone.pdf")};
    const std::string away = tmp / "away";

    struct Case {
        const char* name;
        std::function<void()> hide, restore;
    };
    const Case cases[] = {
        {"moved away", [&] { std::filesystem::rename(lib, away); }, [&] { std::filesystem::rename(away, lib); }},
        {"replaced by a file", [&] { std::filesystem::rename(lib, away); write_file(lib, "x"); },
         [&] { std::filesystem::remove(lib); std::filesystem::rename(away, lib); }},
        {"unreadable", [&] { std::filesystem::permissions(lib, std::filesystem::perms::none); },
         [&] { std::filesystem::permissions(lib, std::filesystem::perms::owner_all); }},
        {"other mounts", [&] { memory.mounts += "1 0:0 /elsewhere\n"; }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.hide();
        if (std::string(c.name) == "unreadable" && ::access(lib.c_str(), R_OK) == 0) {
            c.restore();
            continue;  // privileged: permissions do not keep this process out
        }
        on_library_change(app, lib, changes, memory);
        c.restore();
        EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/a.pdf", lib + "/gone.pdf"));
        EXPECT_FALSE(files_json_written());
    }
    EXPECT_EQ(memory.mounts, mounts_of(lib)) << "the new mounts are the listing's";
    EXPECT_THAT(app.payloads(kChanged).back(), HasSubstr("a.pdf"));

    std::filesystem::remove(lib + "/gone.pdf");
    on_library_change(app, lib, changes, memory);
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/a.pdf"));
    EXPECT_TRUE(store::load_state(data_dir).files.at(lib + "/a.pdf").pinned);
}

// Records of missing files never seen removed (gone while the reader was
// closed) stay, unless they were last opened long ago; a library that lists
// no file at all (an empty mount point) drops none of them.
TEST_F(LibraryWatcherTest, RecordsOfFilesNeverSeenRemovedGoOnlyWhenStale) {
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const auto age = static_cast<std::uint64_t>(STALE_RECORD_AGE.count());
    store::FileState stale;
    stale.last_opened = now - age - 86400;
    store::FileState never_opened;
    store::FileState recent;
    recent.last_opened = now - 86400;
    store::FileState stale_pinned = stale;
    stale_pinned.pinned = true;
    register_state({{lib + "/old.pdf", stale},
                    {lib + "/sub/never.pdf", never_opened},
                    {lib + "/recent.pdf", recent},
                    {lib + "/pinned.pdf", stale_pinned}});
    state->watch_times = WatchTimes{0ms, 0ms};
    WatchMemory memory;

    on_library_change(app, lib, std::vector<ChangeEvent>{}, memory);
    EXPECT_EQ(record_keys().size(), 4u) << "pruned from a library that lists nothing";

    write_file(lib + "/listed.pdf");
    on_library_change(app, lib, std::vector<ChangeEvent>{}, memory);
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/recent.pdf", lib + "/pinned.pdf"));
}

// The library folder moved away and back: every record stays, the folder is
// not followed to where it went, and once back it is watched as before.
TEST_F(LibraryWatcherTest, AFolderMovedAwayAndBackKeepsItsRecordsAndIsWatchedAgain) {
    store::FileState pinned;
    pinned.pinned = true;
    store::FileState read;
    read.page = 7;
    write_file(lib + "/a.pdf");
    write_file(lib + "/sub/b.pdf");
    register_state({{lib + "/a.pdf", pinned}, {lib + "/sub/b.pdf", read}});
    watch(lib);
    const auto watches = [&] { return (*state->watcher.lock())->watch_count(); };
    ASSERT_EQ(watches(), 2u);

    const std::string away = tmp / "lib-moved";
    std::filesystem::rename(lib, away);
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    EXPECT_THAT(app.payloads(kChanged).back(), Not(HasSubstr("b.pdf")));
    EXPECT_EQ(watches(), 0u);
    write_file(away + "/sub/moved.pdf");

    std::filesystem::rename(away, lib);
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/b.pdf") != p.npos; }).empty());
    EXPECT_TRUE(eventually([&] { return watches() == 2u; }));
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/a.pdf", lib + "/sub/b.pdf"));
    EXPECT_FALSE(files_json_written());

    write_file(lib + "/sub/new.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/new.pdf") != p.npos; }).empty());
    auto data = state->data.lock();
    EXPECT_TRUE(data->files.at(lib + "/a.pdf").pinned);
    EXPECT_EQ(data->files.at(lib + "/sub/b.pdf").page, 7);
}

// Deleted and made anew (a restore from a backup): the new folder is watched,
// files added later are listed, and records of files that did not come back go.
TEST_F(LibraryWatcherTest, AFolderDeletedAndRestoredIsFollowed) {
    store::FileState read;
    read.page = 3;
    write_file(lib + "/a.pdf");
    write_file(lib + "/lost.pdf");
    register_state({{lib + "/a.pdf", read}, {lib + "/lost.pdf", read}});
    watch(lib);

    std::filesystem::remove_all(lib);
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    EXPECT_EQ(record_keys().size(), 2u);
    EXPECT_TRUE(folder_state_becomes(kNotThere)) << "a missing folder is not an empty one";

    write_file(lib + "/a.pdf");
    write_file(lib + "/sub/c.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/c.pdf") != p.npos; }).empty());
    EXPECT_TRUE(folder_state_becomes(kThere));
    EXPECT_TRUE(eventually([&] { return record_keys().size() == 1u; }));
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/a.pdf"));

    write_file(lib + "/sub/new.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/new.pdf") != p.npos; }).empty());
}


// The library folder moved to another disk with a link left in its place: the
// walk lists the files by their new, resolved paths, and the records follow.
TEST_F(LibraryWatcherTest, ALibraryFolderReplacedByALinkToItsNewPlaceKeepsEveryRecord) {
    write_file(lib + "/a.pdf");
    write_file(lib + "/sub/b.pdf");
    store::FileState read;
    read.page = 6;
    read.last_opened = static_cast<std::uint64_t>(std::time(nullptr));
    store::FileState pinned = read;
    pinned.pinned = true;
    register_state({{lib + "/a.pdf", read}, {lib + "/sub/b.pdf", pinned}});
    state->data.lock()->settings.last_file = lib + "/a.pdf";
    watch(lib);

    const std::string moved = tmp / "other-disk/lib";
    make_dirs(tmp / "other-disk");
    std::filesystem::rename(lib, moved);
    std::filesystem::create_directory_symlink(moved, lib);
    const std::string list = wait_for_list([&](const std::string& p) { return p.find(moved + "/sub/b.pdf") != p.npos; });
    EXPECT_EQ(count_of(list, "b.pdf\",\"name\""), 1u) << list;
    EXPECT_THAT(record_keys(), UnorderedElementsAre(moved + "/a.pdf", moved + "/sub/b.pdf"));
    EXPECT_EQ(record(moved + "/a.pdf").value_or(store::FileState{}).page, 6);
    EXPECT_TRUE(record(moved + "/sub/b.pdf").value_or(store::FileState{}).pinned);
    EXPECT_EQ(state->data.lock()->settings.last_file, moved + "/a.pdf");
    ASSERT_GE(app.count(kMoved), 1u);
    EXPECT_EQ(app.payloads(kMoved).back(), "[{\"from\":\"" + lib + "\",\"to\":\"" + moved + "\"}]");

    // Followed at its new place, and nothing goes later.
    write_file(moved + "/sub/new.pdf");
    EXPECT_FALSE(wait_for_list([&](const std::string& p) { return p.find(moved + "/sub/new.pdf") != p.npos; }).empty());
    std::this_thread::sleep_for(kTimes.grace + kTimes.settle + 500ms);
    EXPECT_EQ(record_keys().size(), 2u);
}

// A library folder whose name is not UTF-8: keys, prune and moves use its
// escaped text, the file system its bytes.
TEST_F(LibraryWatcherTest, ALibraryFolderWhoseNameIsNotUtf8PrunesAndFollowsRenames) {
    const std::string bytes = tmp / "lib-\xff";
    const std::string root = paths::to_text(bytes);
    write_file(bytes + "/gone.pdf");
    write_file(bytes + "/old.pdf");
    store::FileState read;
    read.page = 3;
    read.last_opened = static_cast<std::uint64_t>(std::time(nullptr));
    register_state({{root + "/gone.pdf", read}, {root + "/old.pdf", read}});
    watch(root);

    ASSERT_EQ(std::remove((bytes + "/gone.pdf").c_str()), 0);
    std::filesystem::rename(bytes + "/old.pdf", bytes + "/new.pdf");
    EXPECT_TRUE(eventually([&] { return !record(root + "/gone.pdf"); }));
    EXPECT_THAT(record_keys(), UnorderedElementsAre(root + "/new.pdf"));
    EXPECT_EQ(record(root + "/new.pdf").value_or(store::FileState{}).page, 3);
}

// A folder restored by a copy tool: made again, then its files arrive over
// seconds. Nothing goes while the listing still changes, though the grace
// time of what was removed is long over.
TEST_F(LibraryWatcherTest, AFolderRestoredFileByFileOverSecondsLosesNoRecord) {
    FileStates records;
    for (int i = 0; i < 3; ++i) {
        write_file(lib + "/f" + std::to_string(i) + ".pdf");
        store::FileState read;
        read.page = static_cast<std::uint16_t>(i + 2);
        records[lib + "/f" + std::to_string(i) + ".pdf"] = read;
    }
    register_state(records);
    state->watch_times = WatchTimes{1000ms, 3000ms};
    watch(lib);

    std::filesystem::remove_all(lib);
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    write_file(lib + "/f0.pdf");
    std::this_thread::sleep_for(1500ms);
    write_file(lib + "/f1.pdf");
    std::this_thread::sleep_for(1500ms);
    write_file(lib + "/f2.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("f2.pdf") != p.npos; }).empty());
    std::this_thread::sleep_for(4000ms);
    EXPECT_EQ(state->data.lock()->files, records);
}

// Run alone as an ordinary user, so that permissions hold.
TEST_F(LibraryWatcherTest, DISABLED_Unprivileged_ASubfolderUnreadableForAMomentKeepsItsRecords) {
    write_file(lib + "/ok/a.pdf");
    write_file(lib + "/ok/b.pdf");
    store::FileState pinned;
    pinned.pinned = true;
    store::FileState read;
    read.page = 8;
    read.last_opened = static_cast<std::uint64_t>(std::time(nullptr));
    register_state({{lib + "/ok/a.pdf", pinned}, {lib + "/ok/b.pdf", read}});
    watch(lib);

    std::filesystem::permissions(lib + "/ok", std::filesystem::perms::none);
    ASSERT_NE(::access((lib + "/ok").c_str(), R_OK), 0) << "permissions do not keep this process out";
    write_file(lib + "/poke.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("poke.pdf") != p.npos; }).empty());
    std::this_thread::sleep_for(kTimes.grace + kTimes.settle + 500ms);
    std::filesystem::permissions(lib + "/ok", std::filesystem::perms::owner_all);
    const std::string list = wait_for_list([](const std::string& p) { return p.find("ok/a.pdf") != p.npos; });
    EXPECT_THAT(list, HasSubstr("\"relPath\":\"ok/a.pdf\",\"size\":9,"));
    EXPECT_EQ(record(lib + "/ok/a.pdf"), pinned);
    EXPECT_EQ(record(lib + "/ok/b.pdf"), read);
}

TEST_F(LibraryWatcherTest, ASubfolderUnreadableForAMomentKeepsItsRecords) {
    const auto run = run_isolated("--user --map-user=1000 --map-group=1000",
                                  "LibraryWatcherTest.DISABLED_Unprivileged_ASubfolderUnreadableForAMomentKeepsItsRecords");
    if (!run.ran) GTEST_SKIP() << "no user namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test")) << run.output;
}

// Run alone in a mount namespace of its own, with a tmpfs as the drive.
TEST_F(LibraryWatcherTest, DISABLED_MountNamespace_ALibraryOnADriveUnmountedAndMountedAgain) {
    ASSERT_EQ(::mount("drive", lib.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    FileStates records;
    for (const char* name : {"a.pdf", "b.pdf", "sub/c.pdf"}) {
        write_file(lib + "/" + name);
        store::FileState read;
        read.page = 4;
        read.pinned = name[0] == 'a';
        records[lib + "/" + name] = read;
    }
    register_state(records);
    watch(lib);

    ASSERT_EQ(::umount2(lib.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p == "[]"; }).empty()) << "the folder lists nothing";
    EXPECT_TRUE(folder_state_becomes(kNotThere)) << "the empty mount point is not the library";
    std::this_thread::sleep_for(kTimes.grace + kTimes.settle + 500ms);
    EXPECT_EQ(state->data.lock()->files, records);

    ASSERT_EQ(::mount("drive", lib.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    const auto mounted = std::chrono::steady_clock::now();
    for (const char* name : {"a.pdf", "b.pdf", "sub/c.pdf"}) write_file(lib + "/" + name);
    const std::string list = wait_for_list([](const std::string& p) { return p.find("sub/c.pdf") != p.npos; });
    // Seen through the mount table within a batch or so, not by a slow look now and then.
    EXPECT_LE(std::chrono::steady_clock::now() - mounted, 5s);
    EXPECT_EQ(count_of(list, "\"inLibrary\":true"), 3u);
    EXPECT_EQ(state->data.lock()->files, records);
    EXPECT_TRUE(folder_state_becomes(kThere));

    // Followed again on the new mount.
    write_file(lib + "/sub/new.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/new.pdf") != p.npos; }).empty());
    EXPECT_EQ(state->data.lock()->files, records);
    ASSERT_EQ(::umount2(lib.c_str(), MNT_DETACH), 0);
}

TEST_F(LibraryWatcherTest, ALibraryOnADriveUnmountedAndMountedAgainKeepsEveryRecord) {
    const auto run = run_isolated("--user --map-root-user --mount",
                                  "LibraryWatcherTest.DISABLED_MountNamespace_ALibraryOnADriveUnmountedAndMountedAgain");
    if (!run.ran) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test")) << run.output;
}

}  // namespace
}  // namespace korvelin::library
