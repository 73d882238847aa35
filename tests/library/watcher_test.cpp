#include "library/watcher.hpp"

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/scan.hpp"
#include "library/temp_dir.hpp"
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
        state = owned.get();
        EXPECT_TRUE(app.managed().manage(std::move(owned)));
        return *state;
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

TEST_F(LibraryWatcherTest, DeletingAFileDropsTheRecordsInsideThatAreNotListedAndSaves) {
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

    ASSERT_EQ(std::remove((lib + "/a.pdf").c_str()), 0);
    ASSERT_TRUE(app.wait_for(kChanged, 1, kEventTimeout));
    EXPECT_THAT(app.payloads(kChanged).front(), Not(HasSubstr("a.pdf")));
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/keep.pdf", tmp / "lib2/x.pdf", tmp / "elsewhere/y.pdf"));

    ASSERT_TRUE(files_json_written());
    const auto saved = store::load_state(data_dir);
    EXPECT_EQ(saved.files.size(), 3u);
    EXPECT_EQ(saved.files.at(lib + "/keep.pdf").page, 4);
}

TEST_F(LibraryWatcherTest, RenamingASubfolderDropsTheOldPathsAndListsTheNewOnesWithoutState) {
    write_file(lib + "/old/x.pdf");
    store::FileState read;
    read.page = 5;
    register_state({{lib + "/old/x.pdf", read}});
    watch(lib);

    std::filesystem::rename(lib + "/old", lib + "/new");
    const std::string list = wait_for_list([](const std::string& p) { return p.find("new/x.pdf") != p.npos; });
    EXPECT_THAT(list, HasSubstr("\"relPath\":\"new/x.pdf\",\"size\":9,"));
    EXPECT_THAT(list, HasSubstr("\"pinned\":false"));
    EXPECT_THAT(record_keys(), ::testing::IsEmpty());

    // The renamed folder is watched under its new name.
    std::this_thread::sleep_for(1s);
    write_file(lib + "/new/y.pdf");
    EXPECT_THAT(wait_for_list([](const std::string& p) { return p.find("new/y.pdf") != p.npos; }),
                HasSubstr("new/y.pdf"));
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

TEST_F(LibraryWatcherTest, TheHandlerDropsErrorsReplacedWatchersAndPrunesAllInsideAnEmptyFolder) {
    store::FileState pinned;
    pinned.pinned = true;
    write_file(tmp / "outside.pdf");
    register_state({{lib + "/a.pdf", pinned}, {lib + "/sub/b.pdf", {}}, {tmp / "outside.pdf", pinned}});
    const WatchBatch changes = std::vector<ChangeEvent>{{lib + "/a.pdf"}};

    on_library_change(app, lib, std::vector<WatchError>{{"event queue overflowed"}});
    const std::atomic<bool> replaced{true};
    on_library_change(app, lib, changes, &replaced);
    EXPECT_EQ(app.count(kChanged), 0u);
    EXPECT_EQ(record_keys().size(), 3u);

    // Without AppState the batch is dropped.
    testing::RecordingApp bare;
    on_library_change(bare, lib, changes);
    EXPECT_EQ(bare.count(kChanged), 0u);

    on_library_change(app, lib, changes);
    ASSERT_EQ(app.count(kChanged), 1u);
    EXPECT_THAT(record_keys(), UnorderedElementsAre(tmp / "outside.pdf"));
    EXPECT_TRUE(files_json_written());
    EXPECT_EQ(app.payloads(kChanged).front(),
              serialize_library_list(scan_library(std::nullopt, {{tmp / "outside.pdf", pinned}})));

    // Nothing to prune: the list is sent again and nothing is written.
    std::filesystem::remove(data_dir + "/files.json");
    on_library_change(app, lib, changes);
    EXPECT_EQ(app.count(kChanged), 2u);
    EXPECT_FALSE(files_json_written());
}

// A library folder that is not there to be read prunes nothing, whatever the
// batch finds; once it is back, records of files that vanished from it go.
TEST_F(LibraryWatcherTest, AFolderThatIsNotThereOrUnreadablePrunesNothing) {
    store::FileState pinned;
    pinned.pinned = true;
    write_file(lib + "/a.pdf");
    write_file(lib + "/gone.pdf");
    register_state({{lib + "/a.pdf", pinned}, {lib + "/gone.pdf", {}}});
    const WatchBatch changes = std::vector<ChangeEvent>{{lib}};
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.hide();
        if (std::string(c.name) == "unreadable" && ::access(lib.c_str(), R_OK) == 0) {
            c.restore();
            continue;  // privileged: permissions do not keep this process out
        }
        on_library_change(app, lib, changes);
        c.restore();
        EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/a.pdf", lib + "/gone.pdf"));
        EXPECT_FALSE(files_json_written());
    }
    EXPECT_THAT(app.payloads(kChanged).back(), Not(HasSubstr("a.pdf")));

    std::filesystem::remove(lib + "/gone.pdf");
    on_library_change(app, lib, changes);
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/a.pdf"));
    EXPECT_TRUE(store::load_state(data_dir).files.at(lib + "/a.pdf").pinned);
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

    write_file(lib + "/a.pdf");
    write_file(lib + "/sub/c.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/c.pdf") != p.npos; }).empty());
    EXPECT_TRUE(eventually([&] { return record_keys().size() == 1u; }));
    EXPECT_THAT(record_keys(), UnorderedElementsAre(lib + "/a.pdf"));

    write_file(lib + "/sub/new.pdf");
    EXPECT_FALSE(wait_for_list([](const std::string& p) { return p.find("sub/new.pdf") != p.npos; }).empty());
}

}  // namespace
}  // namespace korvelin::library
