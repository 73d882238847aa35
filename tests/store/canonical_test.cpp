// Records and settings written under another path of the same file: loaded
// under the file's canonical path, so that nothing of them is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "data_dir.hpp"
#include "json/writer.hpp"
#include "paths/canonical.hpp"
#include "paths/text.hpp"
#include "store/store.hpp"

namespace korvelin::store {
namespace {

using testing::DataDir;

// A library folder reached through the link Linked, with a.pdf and the
// Latin-1 named caf\xE9.pdf in it, and a folder for the data files.
struct Linked {
    // Members initialise in declaration order, so root exists before the paths built from it
    // below.
    DataDir root;
    // Built from the canonical form of root, so it matches the keys load_state produces even if
    // the temporary directory is itself reached through a link.
    std::string real = paths::canonical_bytes(root.path().string()) + "/Library";
    // Not canonicalised: this is the other path of the same folder.
    std::string link = root.path().string() + "/Linked";
    std::filesystem::path data = root / "data";
    Linked() {
        ::mkdir(real.c_str(), 0755);
        ::mkdir(data.c_str(), 0755);
        std::ofstream(real + "/a.pdf") << "%PDF-1.4\n";
        // A lone \xE9 byte is not valid UTF-8, which is what the non-UTF-8 name cases need.
        std::ofstream(real + "/caf\xE9.pdf") << "%PDF-1.4\n";
        EXPECT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(data / name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(data / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Quotes and escapes text the way the store's JSON writer does, for building files.json by hand.
std::string json_string(const std::string& text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

TEST(CanonicalRecords, ARecordWrittenThroughALinkIsFoundByTheRealPath) {
    Linked lib;
    const std::string via_link = json_string(lib.link + "/a.pdf");
    // to_text gives the text form a non-UTF-8 path takes as a key.
    const std::string latin1 = json_string(paths::to_text(lib.link + "/caf\xE9.pdf"));
    const std::string gone = json_string(lib.link + "/gone.pdf");
    lib.write("files.json", "{" + via_link + ": {\"pinned\": true, \"page\": 5, \"pageOffset\": 0.25}, " + latin1 +
                                ": {\"page\": 3}, " + gone + ": {\"page\": 9}}");
    const AppData data = load_state(lib.data);
    // Three records go in and three come out: rewriting keys merges nothing here.
    ASSERT_EQ(data.files.size(), 3u);
    // The record written through the link is found under the real path with all its fields.
    const FileState& a = data.files.at(lib.real + "/a.pdf");
    EXPECT_TRUE(a.pinned);
    EXPECT_EQ(a.page, 5);
    EXPECT_EQ(a.page_offset, 0.25);
    EXPECT_EQ(data.files.at(paths::to_text(lib.real + "/caf\xE9.pdf")).page, 3);
    // A file that is not there keeps its key: it may come back.
    EXPECT_EQ(data.files.at(lib.link + "/gone.pdf").page, 9);
    EXPECT_FALSE(data.files_invalid);
}

TEST(CanonicalRecords, TwoRecordsOfOneFileBecomeOneKeepingThePinAndTheLaterPosition) {
    // From the rows: the pin comes from whichever record has it. The page comes from the record
    // with the later lastOpened, and when neither has lastOpened, from the real path's record.
    const struct {
        const char* linked;
        const char* real;
        std::uint16_t page;
    } cases[] = {
        {R"({"page": 5, "lastOpened": 200})", R"({"pinned": true, "page": 2, "lastOpened": 100})", 5},
        {R"({"pinned": true, "page": 5, "lastOpened": 100})", R"({"page": 2, "lastOpened": 200})", 2},
        {R"({"pinned": true, "page": 5})", R"({"page": 2})", 2},  // neither opened: the real path's record
    };
    for (const auto& c : cases) {
        Linked lib;
        lib.write("files.json", "{" + json_string(lib.link + "/a.pdf") + ": " + c.linked + ", " +
                                    json_string(lib.real + "/a.pdf") + ": " + c.real + "}");
        const AppData data = load_state(lib.data);
        ASSERT_EQ(data.files.size(), 1u) << c.linked;
        const FileState& state = data.files.at(lib.real + "/a.pdf");
        EXPECT_TRUE(state.pinned) << c.linked;
        EXPECT_EQ(state.page, c.page) << c.linked;
    }
}

TEST(CanonicalRecords, SettingsThroughALinkAreResolvedInMemoryOnly) {
    Linked lib;
    const std::string text = "{\"libraryPath\": " + json_string(lib.link) +
                             ", \"lastFile\": " + json_string(paths::to_text(lib.link + "/caf\xE9.pdf")) + "}";
    lib.write("settings.json", text);
    const AppData data = load_state(lib.data);
    // libraryPath written through the link resolves to the real folder.
    EXPECT_EQ(data.settings.library_path, lib.real);
    // The last file is found by its bytes, not dropped as missing.
    EXPECT_EQ(data.settings.last_file, paths::to_text(lib.real + "/caf\xE9.pdf"));
    // The file on disk keeps the linked paths as written.
    EXPECT_EQ(lib.read("settings.json"), text);
}

TEST(CanonicalRecords, ANameThatIsNotUtf8SurvivesASaveAndALoad) {
    Linked lib;
    // Loads from an empty data folder, so data starts with no records.
    AppData data = load_state(lib.data);
    const std::string key = paths::to_text(lib.real + "/caf\xE9.pdf");
    data.files[key].page = 7;
    data.settings.last_file = key;
    ASSERT_TRUE(save_files(data));
    ASSERT_TRUE(save_settings(data));
    const AppData again = load_state(lib.data);
    EXPECT_EQ(again.settings.last_file, key);
    // Exactly one record under the converted key comes back, with its page of 7.
    ASSERT_EQ(again.files.count(key), 1u);
    EXPECT_EQ(again.files.at(key).page, 7);
}

}  // namespace
}  // namespace korvelin::store
