/*
 * Checks how load_state reads settings.json and files.json from a data folder into AppData. Each
 * file may be a JSON object with named fields or an array with fields by position. A file that
 * breaks any rule sets its invalid flag and leaves that part at defaults, and the other file is
 * unaffected. Loading writes nothing to disk, and a lastFile that cannot be found is dropped only
 * in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data_dir.hpp"
#include "store/store.hpp"

// GCC 12 warns about members that designated initializers leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvelin::store {
namespace {

using testing::DataDir;

// The depth counts the outer object, so depth 3 gives {"libraryPath": "/x", "extra": [[]]}, which
// is three levels in all.
std::string nested_extra(std::size_t depth) {
    // The outer object is one level; the extra value adds the rest.
    std::string text = R"({"libraryPath": "/x", "extra": )";
    text += std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    return text;
}

// Only settings.json is written, so files stays empty and valid in every case. The object form
// skips unknown keys and keys that differ in case, the array form is [libraryPath, lastFile], and
// null means absent. Any invalid case yields Settings{}, not a partial result.
TEST(LoadSettings, FileTexts) {
    struct Case {
        std::string text;
        // Settings is built in the order library_path, last_file.
        Settings expected;
        bool invalid;
    };
    // "/" stands for a lastFile that exists.
    const Case cases[] = {
        {R"({"libraryPath": "/x", "extra": [1, {"a": null}]})", {"/x", {}}, false},
        {R"({"lastFile": "/", "libraryPath": null})", {{}, "/"}, false},
        {R"({"LibraryPath": "/x"})", {}, false},
        {R"({"libraryPath": "\u00e9\/\t"})", {"\xC3\xA9/\t", {}}, false},
        {R"(["/x"])", {"/x", {}}, false},
        {R"(["/x", "/"])", {"/x", "/"}, false},
        {R"([null, "/"])", {{}, "/"}, false},
        {"[]", {}, false},
        {"{}\n", {}, false},
        {R"({"libraryPath": 5})", {}, true},
        {R"({"libraryPath": "/x", "lastFile": false})", {}, true},
        {R"(["/x", null, null])", {}, true},
        {R"([5])", {}, true},
        {R"({"libraryPath": "/x", "libraryPath": "/y"})", {}, true},
        {R"({"libraryPath": "/x"} x)", {}, true},
        {R"({"libraryPath": "/x", "extra": 1e400})", {}, true},
        {"", {}, true},
        {"null", {}, true},
        {R"("/x")", {}, true},
        {"{\"libraryPath\": \"/x\"", {}, true},
        {nested_extra(127), {"/x", {}}, false},
        {nested_extra(128), {}, true},
    };
    // Each case gets a fresh DataDir, so no file from an earlier case is read.
    for (const auto& c : cases) {
        DataDir dir;
        dir.write("settings.json", c.text);
        const AppData data = load_state(dir.path());
        EXPECT_EQ(data.settings, c.expected) << c.text;
        EXPECT_EQ(data.settings_invalid, c.invalid) << c.text;
        EXPECT_TRUE(data.files.empty());
        EXPECT_FALSE(data.files_invalid);
    }
}

// A record is an object with named fields or an array in the order pinned, page, pageOffset, zoom,
// lastOpened; missing fields take their defaults. Page must be a plain integer from 0 to 65535,
// and lastOpened an integer from 0 to 18446744073709551615. A repeated path at the top level keeps
// the last record, but a repeated field inside a record is invalid. One bad record empties the
// whole map.
TEST(LoadFiles, FileTexts) {
    struct Case {
        std::string text;
        std::unordered_map<std::string, FileState> expected;
        bool invalid;
    };
    // These are the values a record gets for every field it leaves out.
    const FileState defaults;
    const Case cases[] = {
        {"{}", {}, false},
        {R"({"/p": {"page": 3}})", {{"/p", {.page = 3}}}, false},
        {R"({"/p": {}})", {{"/p", defaults}}, false},
        {R"({"/p": []})", {{"/p", defaults}}, false},
        {R"({"/p": [true, 7]})", {{"/p", {.pinned = true, .page = 7}}}, false},
        {R"({"/p": [false, 2, 3, 2, 1700000000]})",
         {{"/p", {.page = 2, .page_offset = 3.0, .zoom = 2.0, .last_opened = 1700000000}}}, false},
        {R"({"/p": {"lastOpened": 18446744073709551615, "zoom": 1.25, "pageOffset": -0.5,
                    "page": 65535, "pinned": true, "note": {"x": [1, null]}}})",
         {{"/p", {true, 65535, -0.5, 1.25, 18446744073709551615u}}}, false},
        {R"({"/p": {"page": 0, "zoom": null, "lastOpened": null}})", {{"/p", {.page = 0}}}, false},
        {R"({"/p": {"page": 2}, "/q": {"page": 4}, "/p": {"page": 5}})",
         {{"/p", {.page = 5}}, {"/q", {.page = 4}}}, false},
        {R"({"/p": {"page": 70000}})", {}, true},
        {R"({"/p": {"page": 2.0}})", {}, true},
        {R"({"/p": {"page": 2e0}})", {}, true},
        {R"({"/p": {"page": -1}})", {}, true},
        {R"({"/p": {"page": null}})", {}, true},
        {R"({"/p": {"pageOffset": null}})", {}, true},
        {R"({"/p": {"pageOffset": 1e400}})", {}, true},
        {R"({"/p": {"lastOpened": -1}})", {}, true},
        {R"({"/p": {"lastOpened": 18446744073709551616}})", {}, true},
        {R"({"/p": {"lastOpened": 1.5}})", {}, true},
        {R"({"/p": {"pinned": 1}})", {}, true},
        {R"({"/p": {"zoom": "2"}})", {}, true},
        {R"({"/p": {"page": 3, "page": 3}})", {}, true},
        {R"({"/p": [true, 1, 0.0, null, null, null]})", {}, true},
        {R"({"/p": [null]})", {}, true},
        {R"({"/p": "page 3"})", {}, true},
        {R"({"/p": null})", {}, true},
        {R"({"/ok": {"page": 9}, "/bad": {"page": 70000}})", {}, true},
        {R"([{"page": 3}])", {}, true},
        {R"({"/p": {"page": 3}}})", {}, true},
        {R"({"/p": {"page": 3}} ,)", {}, true},
    };
    // Only files.json is written, so settings must stay at Settings{} and valid.
    for (const auto& c : cases) {
        DataDir dir;
        dir.write("files.json", c.text);
        const AppData data = load_state(dir.path());
        EXPECT_EQ(data.files, c.expected) << c.text;
        EXPECT_EQ(data.files_invalid, c.invalid) << c.text;
        EXPECT_EQ(data.settings, Settings{});
        EXPECT_FALSE(data.settings_invalid);
    }
}

TEST(LoadState, NoFilesGiveDefaultsAndWriteNothing) {
    DataDir dir;
    const AppData data = load_state(dir.path());
    // The folder the data was loaded from is kept so later saves write back to it.
    EXPECT_EQ(data.data_dir, dir.path());
    EXPECT_EQ(data.settings, Settings{});
    EXPECT_TRUE(data.files.empty());
    EXPECT_FALSE(data.settings_invalid);
    EXPECT_FALSE(data.files_invalid);
    // Loading with nothing on disk must create neither file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Only lastFile is checked on disk; libraryPath names a folder that does not exist and is still
// kept. Dropping lastFile is not an invalid file, and settings.json keeps its old text.
TEST(LoadState, LastFileThatCannotBeFoundIsDroppedInMemoryOnly) {
    DataDir dir;
    namespace fs = std::filesystem;
    fs::create_directory(dir / "folder");
    dir.write("book.pdf", "%PDF");
    fs::create_symlink(dir / "book.pdf", dir / "link.pdf");
    fs::create_symlink(dir / "gone.pdf", dir / "dangling.pdf");

    struct Case {
        std::string last_file;
        bool kept;
        std::string resolved = {};  // when kept under another path
    };
    const Case cases[] = {
        {(dir / "book.pdf").string(), true},
        {(dir / "folder").string(), true},
        // A link is kept as the file it names, which its record is kept under too.
        {(dir / "link.pdf").string(), true, (dir / "book.pdf").string()},
        {(dir / "gone.pdf").string(), false},
        {(dir / "dangling.pdf").string(), false},
        {(dir / "book.pdf/inside").string(), false},
        {"", false},
        {"/\\u0000" + (dir / "book.pdf").string(), false},
    };
    for (const auto& c : cases) {
        const std::string text = "{\"libraryPath\": \"/vanished/library\", \"lastFile\": \"" + c.last_file + "\"}";
        dir.write("settings.json", text);
        const AppData data = load_state(dir.path());
        EXPECT_EQ(data.settings.library_path, "/vanished/library") << c.last_file;
        EXPECT_EQ(data.settings.last_file.has_value(), c.kept) << c.last_file;
        if (c.kept) {
            // A kept symlink comes back as the path it points to, not the link's own path.
            EXPECT_EQ(*data.settings.last_file, c.resolved.empty() ? c.last_file : c.resolved);
        }
        EXPECT_FALSE(data.settings_invalid) << c.last_file;
        EXPECT_EQ(dir.read("settings.json"), text);
    }
}

}  // namespace
}  // namespace korvelin::store
