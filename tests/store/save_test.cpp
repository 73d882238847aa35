/*
 * Checks that save_settings and save_files write exact pretty-printed JSON, each touching only its
 * own file. Each save writes through a .tmp file that is renamed over the target. A failure is
 * returned as an AppError of kind Io with its errno, leaves the old file as it was, and leaves no
 * .tmp behind. A file that failed to load is kept beside it as .bad before the first save replaces
 * it, and at most the newest three such copies stay.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "data_dir.hpp"
#include "json/writer.hpp"
#include "store/store.hpp"

// GCC 12 warns about members that designated initializers leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvelin::store {
namespace {

namespace fs = std::filesystem;
using testing::DataDir;

// Both fields are written even when absent, as null, with two-space indent and no trailing
// newline.
constexpr const char* empty_settings = "{\n  \"libraryPath\": null,\n  \"lastFile\": null\n}";

TEST(SaveSettings, ExactText) {
    struct Case {
        Settings settings;
        std::string text;
    };
    const Case cases[] = {
        {{}, empty_settings},
        {{"/lib/\xC3\xA9t\xC3\xA9", "/lib/a \"b\"\t\\c.pdf"},
         "{\n  \"libraryPath\": \"/lib/\xC3\xA9t\xC3\xA9\",\n  \"lastFile\": \"/lib/a \\\"b\\\"\\t\\\\c.pdf\"\n}"},
        {{{}, std::string("/x\x01\n", 4)}, "{\n  \"libraryPath\": null,\n  \"lastFile\": \"/x\\u0001\\n\"\n}"},
    };
    for (const auto& c : cases) {
        DataDir dir;
        AppData data = load_state(dir.path());
        data.settings = c.settings;
        // The temporary file must be gone after the rename, and files.json must not be created by
        // a settings save.
        ASSERT_TRUE(save_settings(data));
        EXPECT_EQ(dir.read("settings.json"), c.text);
        EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
        EXPECT_FALSE(fs::exists(dir / "files.json"));
    }
}

// An empty map is written as {} on one line. Each record lists its fields in a fixed order, with
// 0.0 keeping its decimal point and null for an absent zoom or lastOpened. Because the map is
// unordered, only single-entry cases can be checked as exact text.
TEST(SaveFiles, ExactText) {
    struct Case {
        std::unordered_map<std::string, FileState> files;
        std::string text;
    };
    const Case cases[] = {
        {{}, "{}"},
        {{{"/p", {}}},
         "{\n"
         "  \"/p\": {\n"
         "    \"pinned\": false,\n"
         "    \"page\": 1,\n"
         "    \"pageOffset\": 0.0,\n"
         "    \"zoom\": null,\n"
         "    \"lastOpened\": null\n"
         "  }\n"
         "}"},
        {{{"/docs/\"q\"\tr/\xE6\x97\xA5\xE6\x9C\xAC.pdf", {true, 65535, -0.25, 1.5, 18446744073709551615u}}},
         "{\n"
         "  \"/docs/\\\"q\\\"\\tr/\xE6\x97\xA5\xE6\x9C\xAC.pdf\": {\n"
         "    \"pinned\": true,\n"
         "    \"page\": 65535,\n"
         "    \"pageOffset\": -0.25,\n"
         "    \"zoom\": 1.5,\n"
         "    \"lastOpened\": 18446744073709551615\n"
         "  }\n"
         "}"},
    };
    for (const auto& c : cases) {
        DataDir dir;
        AppData data = load_state(dir.path());
        data.files = c.files;
        ASSERT_TRUE(save_files(data));
        EXPECT_EQ(dir.read("files.json"), c.text);
        EXPECT_FALSE(fs::exists(dir / "files.tmp"));
        EXPECT_FALSE(fs::exists(dir / "settings.json"));
    }
}

// The escape sits in the first eight bytes, past them, or in the leftover tail, so every scanning
// path is reached. DEL and U+2028 are written raw, and an empty path is a valid key.
TEST(SaveFiles, PathEscapesAnywhereInTheKey) {
    struct Case {
        std::string path;
        std::string key;
    };
    const Case cases[] = {
        // Paths are scanned in blocks of eight bytes, then byte by byte.
        {"/a/b/c/d/e/f/g/h/i.pdf", "\"/a/b/c/d/e/f/g/h/i.pdf\""},
        {"/abc\"defghijkl", "\"/abc\\\"defghijkl\""},
        {"/abcdefghij\\klmnopq", "\"/abcdefghij\\\\klmnopq\""},
        {std::string("/ab\x01" "cdefgh", 10), "\"/ab\\u0001cdefgh\""},
        {"/abcdefgh\tij", "\"/abcdefgh\\tij\""},
        {"/abcdefghijklmnopq\"", "\"/abcdefghijklmnopq\\\"\""},
        {std::string("/abcdefg\x1f", 9), "\"/abcdefg\\u001f\""},
        {"/\x7f\xC3\xA9\xE2\x80\xA8/\xF0\x9F\x93\x84.pdf", "\"/\x7f\xC3\xA9\xE2\x80\xA8/\xF0\x9F\x93\x84.pdf\""},
        {"/ !#[]^_`{|}~x", "\"/ !#[]^_`{|}~x\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        DataDir dir;
        AppData data = load_state(dir.path());
        data.files[c.path] = {};
        ASSERT_TRUE(save_files(data));
        const std::string text = *dir.read("files.json");
        EXPECT_TRUE(text.starts_with("{\n  " + c.key + ": {\n    \"pinned\"")) << text;
        // Reloading must find the key again, so the escaping decodes back to the same path.
        EXPECT_EQ(load_state(dir.path()).files.count(c.path), 1u) << c.key;
    }
}

// Whole values get ".0", and a positive exponent gets "+" with no leading zero. These cases show
// 0.00001 and 9999999999999998.0 written plainly, while 1e-7, -1.5e-6 and 1e16 use exponents. Both
// values are followed by ",\n" because another field comes after them.
TEST(SaveFiles, FloatForms) {
    struct Case {
        double offset;
        std::optional<double> zoom;
        const char* offset_text;
        const char* zoom_text;
    };
    const Case cases[] = {
        {0.0, 2.0, "0.0", "2.0"},
        {1e-7, 1e16, "1e-7", "1e+16"},
        {0.00001, 2.5e20, "0.00001", "2.5e+20"},
        {-1.5e-6, 9999999999999998.0, "-1.5e-6", "9999999999999998.0"},
        {0.1, std::nullopt, "0.1", "null"},
    };
    for (const auto& c : cases) {
        DataDir dir;
        AppData data = load_state(dir.path());
        data.files["/p"] = {.page_offset = c.offset, .zoom = c.zoom};
        ASSERT_TRUE(save_files(data));
        const std::string text = *dir.read("files.json");
        EXPECT_NE(text.find(std::string("\"pageOffset\": ") + c.offset_text + ",\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"zoom\": ") + c.zoom_text + ",\n"), std::string::npos) << text;
    }
}

// The values include 0.1, a negative subnormal, the largest double, 1/3, an empty key and 200 bulk
// records, and each must reload bit for bit.
TEST(SaveFiles, RoundTripKeepsEveryValueExactly) {
    DataDir dir;
    AppData data = load_state(dir.path());
    // lastFile names files.json, which save_files creates first, so the path exists on reload and
    // is not dropped.
    data.settings = {"/lib \"x\"", (dir / "files.json").string()};
    data.files["/a/0.1.pdf"] = {.page_offset = 0.1, .zoom = 0.1};
    data.files["/a/tiny.pdf"] = {.page = 0, .page_offset = -4.9406564584124654e-324, .zoom = 1.7976931348623157e308};
    data.files["/a/\xC3\xA9 \"q\"\t\\.pdf"] = {true, 42, 1.0 / 3.0, std::nullopt, 1700000000};
    data.files[""] = {};
    for (int i = 0; i < 200; ++i)
        data.files["/bulk/" + std::to_string(i)] = {.page = static_cast<std::uint16_t>(i), .page_offset = i * 0.37 - 20};
    ASSERT_TRUE(save_files(data));
    ASSERT_TRUE(save_settings(data));

    const AppData again = load_state(dir.path());
    EXPECT_EQ(again.settings, data.settings);
    EXPECT_EQ(again.files, data.files);
    EXPECT_EQ(again.files.at("/a/0.1.pdf").page_offset, 0.1);
    EXPECT_FALSE(again.files_invalid);
    EXPECT_FALSE(again.settings_invalid);
}

// The writer appends to out, which is cleared between records. The compact form has no spaces and
// uses the same field order and number forms as the pretty form.
TEST(WriteFileState, CompactRecord) {
    std::string out;
    json::Writer w(out);
    write_file_state(w, {});
    EXPECT_EQ(out, R"({"pinned":false,"page":1,"pageOffset":0.0,"zoom":null,"lastOpened":null})");
    out.clear();
    write_file_state(w, {true, 3, 0.5, 1.25, 99});
    EXPECT_EQ(out, R"({"pinned":true,"page":3,"pageOffset":0.5,"zoom":1.25,"lastOpened":99})");
}

// The error text is the system description followed by " (os error N)".
void expect_io_error(const Status& status, int errnum) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(status.error().os_error(), errnum) << status.error().text();
    EXPECT_EQ(status.error().text(), os_error_description(errnum) + " (os error " + std::to_string(errnum) + ")");
}

// The tests run as root, whom permissions do not stop, so a folder standing
// where a file must go makes the writes fail.
TEST(SaveFailure, BlockedTemporaryFileLeavesTargetAsItWas) {
    // Both files are first saved with "/old" so there is a known good text to compare against.
    DataDir dir;
    AppData data = load_state(dir.path());
    data.files["/old"] = {};
    data.settings.library_path = "/old";
    ASSERT_TRUE(save_files(data));
    ASSERT_TRUE(save_settings(data));
    const std::string old_files = *dir.read("files.json");
    const std::string old_settings = *dir.read("settings.json");

    fs::create_directory(dir / "files.tmp");
    fs::create_directory(dir / "settings.tmp");
    data.files["/new"] = {.page = 2};
    data.settings.library_path = "/new";
    // A folder at the .tmp path fails the write with EISDIR before any rename, so the targets keep
    // their old text.
    expect_io_error(save_files(data), EISDIR);
    expect_io_error(save_settings(data), EISDIR);
    EXPECT_EQ(dir.read("files.json"), old_files);
    EXPECT_EQ(dir.read("settings.json"), old_settings);
    // A failed save does not change the in-memory data, so a later save still has the new values
    // to write.
    EXPECT_EQ(data.files.size(), 2u);
    EXPECT_EQ(data.settings.library_path, "/new");

    fs::remove(dir / "files.tmp");
    fs::remove(dir / "settings.tmp");
    // Once the blocking folders are removed, the same data saves and reloads unchanged.
    ASSERT_TRUE(save_files(data));
    ASSERT_TRUE(save_settings(data));
    EXPECT_EQ(load_state(dir.path()).files, data.files);
    EXPECT_EQ(load_state(dir.path()).settings.library_path, "/new");
}

// A failed rename takes its temporary file with it: on a full disk it holds
// the last free space.
TEST(SaveFailure, BlockedTargetLeavesNoTemporaryFile) {
    // A non-empty folder at files.json makes the rename fail. The errno is not pinned here, only
    // that one is reported.
    DataDir dir;
    AppData data = load_state(dir.path());
    data.files["/p"] = {.page = 7};
    fs::create_directories(dir / "files.json" / "inside");
    const Status status = save_files(data);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
    EXPECT_NE(status.error().os_error(), 0);
    EXPECT_TRUE(fs::is_directory(dir / "files.json" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "files.tmp"));

    // Once the folder is removed, the same data saves and reloads unchanged.
    fs::remove_all(dir / "files.json");
    ASSERT_TRUE(save_files(data));
    EXPECT_FALSE(fs::exists(dir / "files.tmp"));
    EXPECT_EQ(load_state(dir.path()).files, data.files);
}

// Saving does not create a missing data folder, and each save reports ENOENT.
TEST(SaveFailure, MissingDataFolder) {
    DataDir dir;
    AppData data = load_state(dir / "absent");
    data.settings.last_file = "/x";
    expect_io_error(save_settings(data), ENOENT);
    expect_io_error(save_files(data), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

// The leftover temporary files are far longer than the new text. Reading back exactly {} shows
// they were truncated, not partly overwritten.
TEST(SaveFiles, LeftOverTemporaryFileIsOverwritten) {
    DataDir dir;
    dir.write("files.tmp", std::string(100000, 'x'));
    dir.write("settings.tmp", std::string(100000, 'y'));
    AppData data = load_state(dir.path());
    ASSERT_TRUE(save_files(data));
    ASSERT_TRUE(save_settings(data));
    EXPECT_EQ(dir.read("files.json"), "{}");
    EXPECT_EQ(dir.read("settings.json"), empty_settings);
    EXPECT_FALSE(fs::exists(dir / "files.tmp"));
    EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

// "/a" is a valid record but is lost, because one bad record discards the whole file. The first
// save copies the old text to .bad and clears the invalid flag.
TEST(KeepAside, InvalidFilesAreKeptBesideBeforeTheFirstSave) {
    DataDir dir;
    const std::string bad_files = R"({"/a": {"page": 12}, "/b": {"page": 70000}})";
    const std::string bad_settings = R"({"libraryPath": 5})";
    dir.write("files.json", bad_files);
    dir.write("settings.json", bad_settings);
    AppData data = load_state(dir.path());
    ASSERT_TRUE(data.files_invalid);
    ASSERT_TRUE(data.settings_invalid);
    EXPECT_TRUE(data.files.empty());

    data.files["/c"] = {};
    data.settings.library_path = "/lib";
    ASSERT_TRUE(save_files(data));
    ASSERT_TRUE(save_settings(data));
    EXPECT_EQ(dir.read("files.json.bad"), bad_files);
    EXPECT_EQ(dir.read("settings.json.bad"), bad_settings);
    EXPECT_FALSE(data.files_invalid);
    EXPECT_FALSE(data.settings_invalid);
    EXPECT_EQ(load_state(dir.path()).files, data.files);

    // Later saves leave the kept file alone.
    data.files["/d"] = {};
    ASSERT_TRUE(save_files(data));
    EXPECT_EQ(dir.read("files.json.bad"), bad_files);
}

// Each later run that finds the file unreadable keeps it under a new name;
// an earlier backup is never written over, and the newest three stay.
TEST(KeepAside, EachFailedLoadKeepsItsOwnBackup) {
    // Each pass loads a fresh AppData from an unreadable settings.json and saves it, as a new run
    // would.
    DataDir dir;
    const auto run_with_bad_file = [&](const std::string& text) {
        dir.write("settings.json", text);
        AppData data = load_state(dir.path());
        ASSERT_TRUE(data.settings_invalid) << text;
        ASSERT_TRUE(save_settings(data));
    };
    for (const char* text : {"run 1", "run 2", "run 3"}) run_with_bad_file(text);
    EXPECT_EQ(dir.read("settings.json.bad"), "run 1");
    EXPECT_EQ(dir.read("settings.json.bad.2"), "run 2");
    EXPECT_EQ(dir.read("settings.json.bad.3"), "run 3");

    // A fourth: the oldest goes, the numbers go on from the newest.
    run_with_bad_file("run 4");
    // The oldest backup is removed, and the new one takes the number after the highest, not the
    // freed name.
    EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
    EXPECT_EQ(dir.read("settings.json.bad.2"), "run 2");
    EXPECT_EQ(dir.read("settings.json.bad.3"), "run 3");
    EXPECT_EQ(dir.read("settings.json.bad.4"), "run 4");
    // Only the file that failed is kept aside; files.json never existed here.
    EXPECT_FALSE(fs::exists(dir / "files.json.bad"));
}

// A save killed after keeping the file and before replacing it: the next run
// finds the same file and does not keep a second copy of it.
TEST(KeepAside, TheSameFileIsKeptOnce) {
    // The hard link makes files.json.bad the same file as files.json, as a save stopped between
    // keeping and replacing would leave it.
    DataDir dir;
    dir.write("files.json", "[broken");
    ASSERT_EQ(::link((dir / "files.json").c_str(), (dir / "files.json.bad").c_str()), 0);
    AppData data = load_state(dir.path());
    ASSERT_TRUE(data.files_invalid);
    ASSERT_TRUE(save_files(data));
    EXPECT_EQ(dir.read("files.json"), "{}");
    EXPECT_EQ(dir.read("files.json.bad"), "[broken");
    // Because the existing .bad is the same file, no second backup is made.
    EXPECT_FALSE(fs::exists(dir / "files.json.bad.2"));
}

// A failed save keeps nothing aside and leaves the invalid flag set, so the next successful save
// keeps the file then.
TEST(KeepAside, AFailedSaveStillKeepsTheInvalidFileForTheNextOne) {
    DataDir dir;
    const std::string bad = "{\"/a\": {\"page\": 3}} trailing";
    dir.write("files.json", bad);
    AppData data = load_state(dir.path());
    fs::create_directory(dir / "files.tmp");
    data.files["/b"] = {};
    expect_io_error(save_files(data), EISDIR);
    EXPECT_EQ(dir.read("files.json"), bad);
    EXPECT_FALSE(fs::exists(dir / "files.json.bad"));

    fs::remove(dir / "files.tmp");
    ASSERT_TRUE(save_files(data));
    EXPECT_EQ(dir.read("files.json.bad"), bad);
}

// A missing file, a valid file, and a valid file whose lastFile was dropped are not invalid, so
// saving keeps no backup.
TEST(KeepAside, OnlyFilesThatExistedAndFailed) {
    struct Case {
        const char* name;
        std::optional<std::string> settings;  // nullopt: no file
        std::optional<std::string> files;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"valid", R"({"libraryPath": "/x"})", R"({"/p": {"page": 2}})"},
        {"dropped last file", R"({"lastFile": "/nowhere/at/all.pdf"})", "{}"},
    };
    for (const auto& c : cases) {
        DataDir dir;
        if (c.settings) dir.write("settings.json", *c.settings);
        if (c.files) dir.write("files.json", *c.files);
        AppData data = load_state(dir.path());
        EXPECT_FALSE(data.settings_invalid) << c.name;
        EXPECT_FALSE(data.files_invalid) << c.name;
        ASSERT_TRUE(save_settings(data));
        ASSERT_TRUE(save_files(data));
        EXPECT_FALSE(fs::exists(dir / "settings.json.bad")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "files.json.bad")) << c.name;
    }
}

}  // namespace
}  // namespace korvelin::store
