// The settings, library, pin and reading-state commands, run through the
// dispatcher against a real store, scan and watcher, with their failures.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/harness.hpp"
#include "paths/text.hpp"

namespace korvelin::testing {
namespace {

// Reads the whole file in binary mode, so the bytes come back untranslated; tests compare them
// before and after a failing command to show the file on disk was not rewritten.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Quotes text as a JSON string literal with the same writer the app uses, so arguments and
// expected answers carry identical escaping; the path with a quote and a tab, for example, comes
// out with \" and \t.
std::string json_text(std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

// The names in a library list answer, in order.
std::vector<std::string> names_in(const Answer& answer) {
    std::vector<std::string> names;
    // Parsing with no callback and exceptions off turns malformed JSON into a discarded value
    // instead of throwing, so the is_array check below also catches it.
    auto list = nlohmann::json::parse(answer.json, nullptr, false);
    // Returns one marker entry holding the raw answer, so a failing comparison prints what
    // actually came back. An entry without a "name" key shows as "?".
    if (!list.is_array()) return {"<not a list: " + answer.json + ">"};
    for (const auto& entry : list) names.push_back(entry.value("name", "?"));
    return names;
}

std::optional<std::string> watched_folder(Harness& h) {
    // The watcher slot is read under its lock, which is held until the function returns. An empty
    // slot gives nullopt, so a test can tell "no watcher" apart from "watching another folder".
    auto slot = h.state().watcher.lock();
    if (!*slot) return std::nullopt;
    return (*slot)->folder();
}

// Commands that only change state answer the JSON literal null on success.
const Answer kNull = ok("null");

class LibraryCommands : public ::testing::Test {
protected:
    // Two library folders with a PDF each.
    void SetUp() override {
        // B's file has an upper-case extension, and the listing tests still expect it to be
        // listed.
        for (const char* name : {"A", "B"}) fs::create_directory(folders_ / name);
        fs::copy_file(fixture("text.pdf"), folders_ / "A" / "alpha.pdf");
        fs::copy_file(fixture("blank.pdf"), folders_ / "B" / "Beta.PDF");
    }

    // Any name works, including ones never created, such as "missing".
    std::string folder(std::string_view name) const { return (folders_ / name).string(); }

    Answer set_folder(Harness& h, const std::string& path) {
        // On success the answer is the library list, which names_in can read.
        return h.invoke("set_library_folder", R"({"path":)" + json_text(path) + "}");
    }

    TempDir folders_;
};

TEST_F(LibraryCommands, SettingsRoundTrip) {
    Harness h;
    EXPECT_EQ(h.invoke("get_settings"), ok(R"({"libraryPath":null,"lastFile":null})"));

    // The path mixes a quote, a tab and a non-ASCII letter, to exercise escaping on the way in, in
    // the saved file and on reload.
    const std::string odd = "/x/\"quoted\"\t/ü.pdf";
    EXPECT_EQ(h.invoke("set_last_file", R"({"path":)" + json_text(odd) + "}"), kNull);
    ASSERT_EQ(names_in(set_folder(h, folder("A"))), std::vector<std::string>{"alpha.pdf"});
    EXPECT_EQ(h.invoke("get_settings"),
              ok(R"({"libraryPath":)" + json_text(folder("A")) + R"(,"lastFile":)" + json_text(odd) + "}"));
    EXPECT_EQ(h.reload().settings, (store::Settings{folder("A"), std::nullopt}))
        << "the last file does not exist, so loading drops it";
    // The saved file holds the escaped form, not the raw quote and tab.
    EXPECT_NE(read_file(h.data_dir() / "settings.json").find(R"(\"quoted\"\t)"), std::string::npos);

    // An explicit null clears the last file, in memory and on disk.
    EXPECT_EQ(h.invoke("set_last_file", R"({"path":null})"), kNull);
    EXPECT_EQ(h.invoke("get_settings"), ok(R"({"libraryPath":)" + json_text(folder("A")) + R"(,"lastFile":null})"));
    EXPECT_EQ(h.reload().settings.last_file, std::nullopt);
}

TEST_F(LibraryCommands, SetLibraryFolderSwitchesWatcherAndList) {
    Harness h;
    ASSERT_EQ(names_in(set_folder(h, folder("A"))), std::vector<std::string>{"alpha.pdf"});
    EXPECT_EQ(watched_folder(h), folder("A"));

    Answer switched = set_folder(h, folder("B"));
    EXPECT_EQ(names_in(switched), std::vector<std::string>{"Beta.PDF"});
    EXPECT_EQ(watched_folder(h), folder("B"));
    EXPECT_EQ(h.invoke("get_library"), switched);
    EXPECT_EQ(h.reload().settings.library_path, folder("B"));

    // The same folder again: saved, watched and scanned afresh.
    fs::remove(h.data_dir() / "settings.json");
    EXPECT_EQ(set_folder(h, folder("B")), switched);
    EXPECT_TRUE(fs::exists(h.data_dir() / "settings.json"));

    // The new watcher reports to the page.
    fs::copy_file(fixture("blank.pdf"), folders_ / "B" / "gamma.pdf");
    // The watcher reports from another thread, so the test waits for at least one event, up to the
    // deadline. It then reads the most recent payload, which lists both files.
    ASSERT_TRUE(h.app().wait_for("library-changed", 1, kDeadline));
    auto payloads = h.app().payloads("library-changed");
    EXPECT_EQ(names_in(ok(payloads.back())), (std::vector<std::string>{"Beta.PDF", "gamma.pdf"}));
}

TEST_F(LibraryCommands, NotAFolderChangesNothing) {
    Harness h;
    ASSERT_EQ(names_in(set_folder(h, folder("A"))), std::vector<std::string>{"alpha.pdf"});
    const std::string saved = read_file(h.data_dir() / "settings.json");
    // In turn: a file, the empty string, a folder that does not exist, a file with a trailing
    // slash, and a string with an embedded NUL byte. Giving the length 3 keeps "\0/x" whole
    // instead of stopping at the NUL. Each must be refused, with the path echoed unchanged.
    for (const std::string& path :
         {(folders_ / "A" / "alpha.pdf").string(), std::string(), folder("missing"), folder("A") + "/alpha.pdf/",
          folder("B") + std::string("\0/x", 3)}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(set_folder(h, path), err("not a folder: " + path));
        EXPECT_EQ(watched_folder(h), folder("A"));
    }
    EXPECT_EQ(h.state().data.lock()->settings.library_path, folder("A"));
    // The saved bytes stay identical, so no refused path reached the disk.
    EXPECT_EQ(read_file(h.data_dir() / "settings.json"), saved);
}

TEST_F(LibraryCommands, SettingsSaveFailureKeepsTheChangeInMemory) {
    Harness h;
    ASSERT_EQ(names_in(set_folder(h, folder("A"))), std::vector<std::string>{"alpha.pdf"});
    const std::string saved = read_file(h.data_dir() / "settings.json");
    // A folder where the temporary file must go: the write fails.
    fs::create_directory(h.data_dir() / "settings.tmp");
    // The write into a path that is a directory fails, and the command answers with the app's own
    // text for that error.
    const Answer write_failed = err(AppError::io(EISDIR).text());

    EXPECT_EQ(set_folder(h, folder("B")), write_failed);
    EXPECT_EQ(watched_folder(h), folder("A")) << "the old watcher keeps running";
    EXPECT_EQ(h.invoke("set_last_file", R"({"path":"/some/file.pdf"})"), write_failed);
    EXPECT_EQ(read_file(h.data_dir() / "settings.json"), saved);
    // The failed saves still changed memory: settings report B and the new last file, and the
    // library lists B's file, while the watcher stays on A.
    EXPECT_EQ(h.invoke("get_settings"),
              ok(R"({"libraryPath":)" + json_text(folder("B")) + R"(,"lastFile":"/some/file.pdf"})"));
    EXPECT_EQ(names_in(h.invoke("get_library")), std::vector<std::string>{"Beta.PDF"});

    // The next successful save writes what memory holds.
    fs::remove(h.data_dir() / "settings.tmp");
    // An argument object without a path clears the last file like null does. Now that the save
    // succeeds, it also writes the B folder still held in memory.
    EXPECT_EQ(h.invoke("set_last_file", "{}"), kNull);
    EXPECT_EQ(h.reload().settings, (store::Settings{folder("B"), std::nullopt}));
}

// Lowers the descriptor limit so that exactly one descriptor is left, and
// restores it when it goes.
class OneFreeDescriptor {
public:
    OneFreeDescriptor() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Fill every hole below the highest open descriptor, so that the only
        // free one under the new limit is the one right above it.
        int highest = 0;
        // Each open descriptor appears as a numeric entry. "." and ".." read as 0, and the
        // directory's own descriptor is counted too, which does no harm because it is closed
        // before the filling starts.
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (dirent* e = ::readdir(dir)) highest = std::max(highest, std::atoi(e->d_name));
            ::closedir(dir);
        }
        // open always returns the lowest free descriptor, so the loop fills holes in order. For
        // example, with 0, 1, 2 and 5 open, it keeps 3 and 4 as fillers, then gets 6, closes it
        // and sets the limit to 7, leaving 6 as the only free slot.
        while (true) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            if (fd > highest) {
                ::close(fd);
                rlimit lowered = saved_;
                // The limit is one past the highest number allowed, so fd itself stays usable.
                lowered.rlim_cur = static_cast<rlim_t>(fd) + 1;
                ::setrlimit(RLIMIT_NOFILE, &lowered);
                break;
            }
            // Fillers stay open until the destructor runs, and O_CLOEXEC keeps them out of any
            // child process.
            fillers_.push_back(fd);
        }
    }
    // The limit is restored before the fillers close, so later opens work as soon as the scope
    // ends.
    ~OneFreeDescriptor() {
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        for (int fd : fillers_) ::close(fd);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

TEST_F(LibraryCommands, WatcherFailureKeepsTheOldWatcher) {
    // No PDF worker is needed here, so no worker thread takes descriptors of its own.
    Harness h(Worker::Gone);
    ASSERT_EQ(names_in(set_folder(h, folder("A"))), std::vector<std::string>{"alpha.pdf"});
    Answer answer;
    {
        // The save takes the last descriptor and gives it back; the watcher
        // then cannot get the two it needs.
        OneFreeDescriptor scarce;
        answer = set_folder(h, folder("B"));
    }
    // The watcher error wraps the text for "too many open files".
    EXPECT_EQ(answer, err("failed to create watcher: " + AppError::io(EMFILE).text()));
    EXPECT_EQ(watched_folder(h), folder("A"));
    EXPECT_EQ(h.reload().settings.library_path, folder("A")) << "a folder that cannot be watched is not saved";
    EXPECT_EQ(names_in(h.invoke("get_library")), std::vector<std::string>{"alpha.pdf"});
}

// Root reads every folder whatever its mode. This takes the right to do so
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the calling thread's effective
// set while it lives, so that the thread meets the permissions an ordinary
// user meets; run as an ordinary user it changes nothing.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() {
        // Without root there is nothing to drop, and the expectation below is skipped too.
        if (::geteuid() != 0) return;
        // Version 3 uses two data structs, together covering 64 capability bits.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        // A pid of 0 means the calling thread.
        header_.pid = 0;
        __user_cap_data_struct lowered[2]{};
        if (::syscall(SYS_capget, &header_, saved_) == 0) {
            lowered[0] = saved_[0];
            lowered[1] = saved_[1];
            // cap / 32 picks the struct and cap % 32 the bit. Only the effective set is cleared;
            // the permitted set keeps both capabilities, so the destructor can restore them with
            // capset.
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[cap / 32].effective &= ~(1u << (cap % 32));
            lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        }
        EXPECT_TRUE(lowered_) << "the thread keeps root's right to read every folder";
    }
    ~AsOrdinaryUser() {
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

TEST_F(LibraryCommands, UnreadableFolderChangesNothing) {
    Harness h(Worker::Gone);
    ASSERT_EQ(names_in(set_folder(h, folder("A"))), std::vector<std::string>{"alpha.pdf"});
    const std::string saved = read_file(h.data_dir() / "settings.json");
    // No permission to list it, none to reach what is in it, or neither.
    for (const mode_t mode : {0000, 0300, 0600}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(folder("B").c_str(), mode), 0);
        Answer answer;
        {
            AsOrdinaryUser user;
            // The user guard covers only this call, so the checks below run with the thread's
            // usual rights.
            answer = set_folder(h, folder("B"));
        }
        EXPECT_EQ(answer, err("cannot read folder " + folder("B") + ": " + AppError::io(EACCES).text()));
        EXPECT_EQ(watched_folder(h), folder("A"));
        EXPECT_EQ(h.state().data.lock()->settings.library_path, folder("A"));
        EXPECT_EQ(read_file(h.data_dir() / "settings.json"), saved);
        EXPECT_EQ(names_in(h.invoke("get_library")), std::vector<std::string>{"alpha.pdf"});
    }
    ::chmod(folder("B").c_str(), 0755);
}

TEST_F(LibraryCommands, PinsAndReadingState) {
    Harness h;
    // A record is created even to unpin a file that has none.
    EXPECT_EQ(h.invoke("set_pinned", R"({"path":"/x/a.pdf","pinned":false})"), kNull);
    // Unpinning a path with no record still stores a default record.
    EXPECT_EQ(h.reload().files.at("/x/a.pdf"), store::FileState{});

    // last_opened is set straight in memory under the lock. The expectation below requires both
    // commands to keep it.
    h.state().data.lock()->files["/x/b.pdf"].last_opened = 1234;
    EXPECT_EQ(h.invoke("set_pinned", R"({"path":"/x/b.pdf","pinned":true})"), kNull);
    EXPECT_EQ(h.invoke("save_reading_state", R"({"path":"/x/b.pdf","page":7,"pageOffset":0.1,"zoom":2.25})"), kNull);
    // The fields read as pinned, page, page offset, zoom and last opened.
    EXPECT_EQ(h.reload().files.at("/x/b.pdf"), (store::FileState{true, 7, 0.1, 2.25, 1234}));
    EXPECT_EQ(h.invoke("save_reading_state", R"({"path":"/x/b.pdf","page":8,"pageOffset":-0.5})"), kNull);
    // Leaving out zoom clears the saved zoom instead of keeping 2.25.
    EXPECT_EQ(h.reload().files.at("/x/b.pdf"), (store::FileState{true, 8, -0.5, std::nullopt, 1234}));

    // A pinned file outside the library is listed, the path exactly as given.
    fs::copy_file(fixture("text.pdf"), folders_ / "outside.pdf");
    const std::string outside = (folders_ / "outside.pdf").string();
    EXPECT_EQ(h.invoke("set_pinned", R"({"path":)" + json_text(outside) + R"(,"pinned":true})"), kNull);
    // The pinned file outside the library is listed after the library's own file.
    ASSERT_EQ(names_in(set_folder(h, folder("A"))), (std::vector<std::string>{"alpha.pdf", "outside.pdf"}));
}

TEST_F(LibraryCommands, EveryPathToAFileKeysItsOneRecord) {
    Harness h;
    const std::string link = folder("Linked");
    fs::create_directory_symlink(folders_ / "A", link);
    const std::string real = folder("A") + "/alpha.pdf";

    // The library chosen through the link is kept, watched and listed by the real path.
    const Answer list = set_folder(h, link);
    ASSERT_EQ(names_in(list), std::vector<std::string>{"alpha.pdf"});
    // The list carries the resolved path, not the one through the link.
    EXPECT_NE(list.json.find(json_text(real)), std::string::npos) << list.json;
    EXPECT_EQ(h.reload().settings.library_path, folder("A"));
    EXPECT_EQ(watched_folder(h), folder("A"));

    const std::string via_link = json_text(link + "/alpha.pdf");
    // The "..", the doubled slash and "." all lead to the same file as the link path.
    const std::string dotted = json_text(link + "/../A//./alpha.pdf");
    EXPECT_EQ(h.invoke("set_pinned", R"({"path":)" + via_link + R"(,"pinned":true})"), kNull);
    EXPECT_EQ(h.invoke("save_reading_state", R"({"path":)" + dotted + R"(,"page":5,"pageOffset":0.5})"), kNull);
    EXPECT_EQ(h.invoke("set_last_file", R"({"path":)" + via_link + "}"), kNull);
    {
        // In memory, where a second record would live on until the next start.
        auto data = h.state().data.lock();
        // Three spellings of one file left exactly one record, keyed by the real path.
        ASSERT_EQ(data->files.size(), 1u);
        EXPECT_EQ(data->files.at(real), (store::FileState{true, 5, 0.5, std::nullopt, std::nullopt}));
        EXPECT_EQ(data->settings.last_file, real);
    }
    EXPECT_EQ(h.reload().files.size(), 1u);
    EXPECT_NE(h.invoke("get_library").json.find(R"("pinned":true)"), std::string::npos);
}

TEST_F(LibraryCommands, NamesThatAreNotUtf8AreListedPinnedAndKept) {
    Harness h;
    // A lone 0xE9 byte is not valid UTF-8, so the folder and file names cannot be shown as they
    // are.
    const std::string lib = folder("caf\xE9");
    fs::create_directory(lib);
    fs::copy_file(fixture("text.pdf"), lib + "/\xE9t\xE9.pdf");
    const std::string path = paths::to_text(lib + "/\xE9t\xE9.pdf");

    const Answer list = set_folder(h, paths::to_text(lib));
    ASSERT_TRUE(list.ok) << list.json;
    // Each lone byte in the displayed name becomes the replacement character U+FFFD, encoded as EF
    // BF BD.
    EXPECT_EQ(names_in(list), std::vector<std::string>{"\xEF\xBF\xBDt\xEF\xBF\xBD.pdf"});
    // The path field carries the paths::to_text form, and the later commands accept it back as the
    // key.
    EXPECT_NE(list.json.find(json_text(path)), std::string::npos) << list.json;
    EXPECT_EQ(h.invoke("set_pinned", R"({"path":)" + json_text(path) + R"(,"pinned":true})"), kNull);
    EXPECT_EQ(h.reload().files.at(path).pinned, true);
    EXPECT_EQ(h.reload().settings.library_path, paths::to_text(lib));
    EXPECT_NE(h.invoke("get_library").json.find(R"("pinned":true)"), std::string::npos);

    // A failure names the folder as the page shows it.
    EXPECT_EQ(set_folder(h, paths::to_text(lib + "/gone\xE9")),
              err("not a folder: " + lib.substr(0, lib.size() - 1) + "\xEF\xBF\xBD/gone\xEF\xBF\xBD"));
}

TEST_F(LibraryCommands, FilesSaveFailureKeepsTheChangeInMemory) {
    Harness h;
    ASSERT_EQ(h.invoke("set_pinned", R"({"path":"/x/a.pdf","pinned":true})"), kNull);
    const std::string saved = read_file(h.data_dir() / "files.json");

    // The temporary file cannot be written.
    fs::create_directory(h.data_dir() / "files.tmp");
    // A directory in the temporary file's place makes the first step of the save fail.
    EXPECT_EQ(h.invoke("set_pinned", R"({"path":"/x/b.pdf","pinned":true})"), err(AppError::io(EISDIR).text()));
    EXPECT_EQ(read_file(h.data_dir() / "files.json"), saved);
    fs::remove(h.data_dir() / "files.tmp");

    // The target cannot be replaced.
    fs::remove(h.data_dir() / "files.json");
    fs::create_directory(h.data_dir() / "files.json");
    // files.json is now a directory, so replacing it fails after the temporary file is written.
    EXPECT_EQ(h.invoke("save_reading_state", R"({"path":"/x/a.pdf","page":4,"pageOffset":0.5})"),
              err(AppError::io(EISDIR).text()));

    {
        auto data = h.state().data.lock();
        // Both failed commands still changed memory.
        EXPECT_EQ(data->files.at("/x/a.pdf"), (store::FileState{true, 4, 0.5, std::nullopt, std::nullopt}));
        EXPECT_EQ(data->files.at("/x/b.pdf").pinned, true);
    }
    // Both changes reach the disk with the next save that succeeds.
    fs::remove(h.data_dir() / "files.json");
    EXPECT_EQ(h.invoke("set_pinned", R"({"path":"/x/c.pdf","pinned":false})"), kNull);
    // The next save writes all three records: a and b, held only in memory, and the new c.
    EXPECT_EQ(h.reload().files.size(), 3u);
    EXPECT_EQ(h.reload().files.at("/x/a.pdf").page, 4);
}

TEST(PendingFiles, TakeEmptiesTheList) {
    Harness h;
    EXPECT_EQ(h.invoke("take_pending_open_files"), ok("[]"));
    h.pending().append({"/a.pdf", "/b \"2\".pdf"});
    h.pending().append({"/a.pdf"});
    // Taking returns paths in the order they were appended, keeps duplicates and escapes quotes;
    // the next take finds the list empty.
    EXPECT_EQ(h.invoke("take_pending_open_files"), ok(R"(["/a.pdf","/b \"2\".pdf","/a.pdf"])"));
    EXPECT_EQ(h.invoke("take_pending_open_files"), ok("[]"));
}

TEST(OpenUrlCommand, RefusedThroughTheDispatcher) {
    Harness h(Worker::Gone);
    // A scheme other than http is refused, and the message echoes the URL verbatim.
    EXPECT_EQ(h.invoke("open_url", R"({"url":"ftp://example.com"})"), err("refusing to open link: ftp://example.com"));
    // A leading space is also refused, and the space is kept in the message.
    EXPECT_EQ(h.invoke("open_url", R"({"url":" http://example.com"})"),
              err("refusing to open link:  http://example.com"));
}

}  // namespace
}  // namespace korvelin::testing
