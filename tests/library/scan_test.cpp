/*
 * Tests the library scan, which walks a root folder for regular PDF files, adds pinned records
 * from a FileStates map, and sorts everything by lower-cased name. It also tests the name
 * lower-casing and comparison, the JSON serialization of entries and lists, the invoke responder
 * wrapper, and the component-wise folder test. TempDir and write_file build real trees on disk.
 * The small helpers below turn result lists into vectors that gmock matchers can check. One test
 * checks the scan against a separate single-threaded reference walk that follows the same rules.
 */
#include "library/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "library/temp_dir.hpp"
#include "paths/canonical.hpp"
#include "paths/text.hpp"

namespace korvelin::library {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::TempDir;
using testing::write_file;

// Keeps the scan's order, so ElementsAre checks ordering while UnorderedElementsAre checks only
// membership.
std::vector<std::string> rel_paths(const std::vector<LibraryEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.rel_path);
    return out;
}

std::vector<std::string> names(const std::vector<LibraryEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

// Matches path exactly, so callers must build it the same way the scan does. The returned pointer
// points into list and is only valid while list lives; nullptr means no entry has that path.
const LibraryEntry* find_path(const std::vector<LibraryEntry>& list, const std::string& path) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const LibraryEntry& e) { return e.path == path; });
    return it == list.end() ? nullptr : &*it;
}

// Only pinned is set; every other field keeps FileState's default.
store::FileState pinned_state() {
    store::FileState s;
    s.pinned = true;
    return s;
}

TEST(ScanLibrary, ListsRegularPdfFilesBelowTheRootAndNothingElse) {
    TempDir lib;
    write_file(lib / "Report.PDF");
    write_file(lib / "c.Pdf");
    // Only the last dot counts, so the extension here is still "pdf".
    write_file(lib / "a..pdf");
    write_file(lib / "old.pdf/inner.pdf");  // a folder named like a PDF is descended into
    write_file(lib / "deep/er/still.pdf");
    // A single file name that contains a backslash, not a subfolder.
    write_file(lib / "a\\b.pdf");
    // Hidden items below the root, and everything below a hidden folder.
    write_file(lib / ".x.pdf");
    write_file(lib / ".cache/x.pdf");
    write_file(lib / ".cache/sub/y.pdf");
    // Names that fail the extension rule.
    for (const char* name : {"d.pdf.txt", "e.pdff", "f.pd", "g.", "pdf", "h.pdf ", "notes.txt"}) {
        write_file(lib / name);
    }
    // Links are never followed below the root, not even to PDF files or folders.
    ASSERT_EQ(::symlink((lib / "Report.PDF").c_str(), (lib / "link.pdf").c_str()), 0);
    ASSERT_EQ(::symlink((lib / "deep").c_str(), (lib / "linked-dir").c_str()), 0);
    // Named like a PDF but not a regular file, so it must not be listed.
    ASSERT_EQ(::mkfifo((lib / "fifo.pdf").c_str(), 0600), 0);

    const auto list = scan_library(lib.path(), {});
    EXPECT_THAT(rel_paths(list), UnorderedElementsAre("Report.PDF", "c.Pdf", "a..pdf", "old.pdf/inner.pdf",
                                                      "deep/er/still.pdf", "a/b.pdf"));

    const LibraryEntry* inner = find_path(list, lib / "old.pdf/inner.pdf");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->name, "inner.pdf");
    EXPECT_TRUE(inner->in_library);
    EXPECT_FALSE(inner->pinned);
    EXPECT_EQ(inner->size, 9u);

    // The backslash stays in the name and the path; only relPath splits there.
    const LibraryEntry* backslash = find_path(list, lib / "a\\b.pdf");
    ASSERT_NE(backslash, nullptr);
    EXPECT_EQ(backslash->name, "a\\b.pdf");
    EXPECT_EQ(backslash->rel_path, "a/b.pdf");
}

// A root whose own name starts with a dot is still scanned; only items below it are checked for
// hiddenness.
TEST(ScanLibrary, TheRootItselfIsNeverHiddenAndIsFollowedWhenALink) {
    TempDir tmp;
    write_file(tmp / ".papers/sub/x.pdf");
    EXPECT_THAT(rel_paths(scan_library(tmp / ".papers", {})), ElementsAre("sub/x.pdf"));

    ASSERT_EQ(::symlink((tmp / ".papers").c_str(), (tmp / "papers-link").c_str()), 0);
    const auto via_link = scan_library(tmp / "papers-link", {});
    ASSERT_EQ(via_link.size(), 1u);
    // Listed by the folder the link names: the key its records are kept under.
    EXPECT_EQ(via_link[0].path, tmp / ".papers/sub/x.pdf");

    // A trailing separator in the stored folder is not doubled.
    EXPECT_EQ(scan_library(tmp.path() + "/.papers/", {}).at(0).path, tmp / ".papers/sub/x.pdf");
}

TEST(ScanLibrary, ARootThatIsAPdfFileListsThatFileWithAnEmptyRelPath) {
    TempDir tmp;
    write_file(tmp / "only.pdf", "12345");
    const auto list = scan_library(tmp / "only.pdf", {});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, tmp / "only.pdf");
    EXPECT_EQ(list[0].name, "only.pdf");
    EXPECT_EQ(list[0].rel_path, "");
    EXPECT_EQ(list[0].size, 5u);
    EXPECT_TRUE(list[0].in_library);
}

TEST(ScanLibrary, SortsByFullLowerCaseNameBytewiseKeepingWalkOrderForTies) {
    TempDir lib;
    // The two-byte name starts with byte 0xC3, which is above every ASCII letter, so bytewise it
    // sorts after "z.pdf".
    for (const char* name : {"b.pdf", "A.pdf", "c.pdf", "\xC3\xA9.pdf", "z.pdf"}) write_file(lib / name);
    write_file(lib / "x/notes.pdf");
    write_file(lib / "y/notes.pdf");
    write_file(lib / "y/Notes2.pdf");

    const auto list = scan_library(lib.path(), {});
    // "notes.pdf" comes before "Notes2.pdf" because after lower-casing, '.' (0x2E) is less than
    // '2' (0x32).
    EXPECT_THAT(names(list), ElementsAre("A.pdf", "b.pdf", "c.pdf", "notes.pdf", "notes.pdf", "Notes2.pdf", "z.pdf",
                                         "\xC3\xA9.pdf"));

    // The two notes.pdf keep the order in which the walk met their folders.
    std::vector<std::string> folder_order;
    // Reads the root directly to learn the order the file system lists x and y. The scan's tie
    // order is expected to follow it.
    DIR* dir = ::opendir(lib.path().c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "x" || name == "y") folder_order.push_back(name + "/notes.pdf");
    }
    ::closedir(dir);
    EXPECT_EQ(list[3].rel_path, folder_order[0]);
    EXPECT_EQ(list[4].rel_path, folder_order[1]);
}

// ---- against a reference walk ----------------------------------------------
// A single-threaded walk written apart from the scan, by the same rules, on a
// tree of odd names. Its text and lower-casing handle only what the tree
// holds: lone ill-formed bytes (each one U+FFFD), two-byte sequences and
// letters whose lower case is ASCII's.

// What the scan makes of the names this tree uses: ASCII and two-byte
// sequences stay; every other byte is shown as U+FFFD, or, in a path,
// escaped as U+EF00 + byte.
std::string reference_text(const std::string& bytes, bool escape = false) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // At the end of the string, next is 0, which fails the continuation-byte range, so a
        // trailing lead byte is treated as ill-formed.
        const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (c < 0x80) {
            out += bytes[i];
        } else if (c >= 0xC2 && c <= 0xDF && next >= 0x80 && next <= 0xBF) {
            out += bytes.substr(i++, 2);
        } else if (escape) {
            // Writes the three-byte UTF-8 form of U+EF00 + byte. For 0xE9: 0xE9 ≥ 0xC0 gives
            // second byte 0xBF, and 0x80 | (0xE9 & 0x3F) = 0xA9, so EE BF A9, which is U+EFE9.
            // Bytes below 0xC0 get 0xBE as the second byte instead.
            out += static_cast<char>(0xEE);
            out += static_cast<char>(c < 0xC0 ? 0xBE : 0xBF);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // The UTF-8 encoding of U+FFFD.
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

std::string reference_lower(std::string text) {
    // In the default C locale only A–Z change, so multi-byte sequences pass through untouched.
    // That is enough only for the names this tree uses.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool reference_is_pdf(const std::string& name) {
    const auto dot = name.rfind('.');
    // The extension must be exactly three bytes after the last dot, and the dot must not be first.
    // "a..pdf" passes (dot at 3, 6 − 3... size 6, dot 2, 6 − 2 = 4). "g." gives 1 and "h.pdf "
    // gives 5, so both fail.
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) return false;
    return reference_lower(name.substr(dot + 1)) == "pdf";
}

// Depth first, each folder's items in the order the file system lists them,
// a subfolder's files where the subfolder stands.
void reference_walk(const std::string& root, const std::string& rel, std::vector<LibraryEntry>& out) {
    for (const auto& item : std::filesystem::directory_iterator(rel.empty() ? root : root + "/" + rel)) {
        const std::string name = item.path().filename().native();
        // Skips hidden files and folders. This also skips everything below a hidden folder.
        // Directory entries are never empty, so name[0] exists.
        if (name[0] == '.') continue;
        const std::string item_rel = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link is neither a directory nor a regular file and is
        // dropped. A failing ASSERT returns only from this level of the recursion.
        ASSERT_EQ(::lstat(item.path().c_str(), &st), 0) << item.path();
        if (S_ISDIR(st.st_mode)) {
            // Recursing before moving to later siblings places a subfolder's files where the
            // subfolder stands in its parent's listing.
            reference_walk(root, item_rel, out);
        } else if (S_ISREG(st.st_mode) && reference_is_pdf(name)) {
            // The shown relative path uses the replacement form, with backslashes turned into '/'.
            // The path field keeps the escaped form so the original bytes survive.
            std::string shown = reference_text(item_rel);
            std::replace(shown.begin(), shown.end(), '\\', '/');
            // Fields in order: path, name, rel_path, size, modified, pinned, in_library. A
            // negative mtime (before the epoch) becomes nullopt, and walked files are never pinned
            // here.
            out.push_back({root + "/" + reference_text(item_rel, true), reference_text(name), shown,
                           static_cast<std::uint64_t>(st.st_size),
                           st.st_mtim.tv_sec >= 0 ? std::optional<std::uint64_t>(st.st_mtim.tv_sec) : std::nullopt,
                           false, true});
        }
    }
}

TEST(ScanLibrary, MatchesAnIndependentWalkOnATreeOfOddNames) {
    TempDir lib;
    for (const char* rel :
         {"Notes.pdf", "tab\there.pdf", "new\nline.pdf", "back\\slash.pdf", "a\\b/c.pdf", "caf\xE9.pdf", "\xFF.PDF",
          "dir\xFE/inner.pdf", "\xC3\xA9t\xC3\xA9.pdf", "B.pdf", "a.pdf", "deep/er/est/notes.pdf", "sub/x.Pdf",
          "sub/.cache/y.pdf", ".hidden/z.pdf", ".h.pdf", "old.pdf/notes.pdf", "notes.txt"})
        write_file(lib / rel, std::string(std::strlen(rel), 'x'));
    // A link to "." would recurse forever if followed. The next two lines add a dangling self-link
    // and a link to a real PDF; none of these may be listed.
    ASSERT_EQ(::symlink(".", (lib / "loop").c_str()), 0);
    ASSERT_EQ(::symlink("self.pdf", (lib / "self.pdf").c_str()), 0);
    ASSERT_EQ(::symlink("Notes.pdf", (lib / "link.pdf").c_str()), 0);
    ASSERT_EQ(::mkfifo((lib / "pipe.pdf").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((lib / "sub/pipe.pdf").c_str(), 0600), 0);
    // Ties of name: the walk order decides. Folders holding a notes.pdf are
    // added until the root lists one of them before its own Notes.pdf, so a
    // walk that took a folder's files before its subfolders would differ.
    const auto a_folder_comes_first = [&] {
        for (const auto& item : std::filesystem::directory_iterator(lib.path())) {
            const std::string name = item.path().filename();
            if (name == "Notes.pdf") return false;
            if (name.starts_with("n-")) return true;
        }
        return false;
    };
    // Directory order is not under the test's control, so folders n-0, n-1, … are added and the
    // order rechecked, up to 64 times. The ASSERT below fails if no folder ever lists before
    // Notes.pdf.
    for (int i = 0; i < 64 && !a_folder_comes_first(); ++i) write_file(lib / ("n-" + std::to_string(i) + "/notes.pdf"));
    ASSERT_TRUE(a_folder_comes_first());

    std::vector<LibraryEntry> reference;
    reference_walk(lib.path(), "", reference);
    // A stable sort keeps walk order among names whose lower case is equal. std::string's <
    // compares bytes.
    std::stable_sort(reference.begin(), reference.end(), [](const LibraryEntry& a, const LibraryEntry& b) {
        return reference_lower(a.name) < reference_lower(b.name);
    });

    const auto list = scan_library(lib.path(), {});
    // Comparing rel_paths first gives a readable diff when they differ; the == below then checks
    // every field.
    EXPECT_EQ(rel_paths(list), rel_paths(reference));
    EXPECT_TRUE(list == reference);
    // Spot checks that do not depend on the reference: a backslash becomes '/', and ill-formed
    // bytes show as U+FFFD.
    EXPECT_THAT(rel_paths(list),
                ::testing::IsSupersetOf({"tab\there.pdf", "new\nline.pdf", "back/slash.pdf", "a/b/c.pdf",
                                         "caf\xEF\xBF\xBD.pdf", "dir\xEF\xBF\xBD/inner.pdf", "old.pdf/notes.pdf"}));
}

TEST(LowerCaseName, UsesTheFullMappingAndTheFinalSigma) {
    const struct {
        const char* name;
        const char* lower;
    } cases[] = {
        {"ABC.pdf", "abc.pdf"},
        {"\xC3\x89T\xC3\x89.pdf", "\xC3\xA9t\xC3\xA9.pdf"},                            // ÉTÉ -> été
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},      // ΟΔΟΣ -> οδος, final ς
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                      // ΣΑ -> σα, not final
        {"\xC4\xB0.pdf", "i\xCC\x87.pdf"},                                             // İ -> i + U+0307
        {"\xE1\xBA\x9E", "\xC3\x9F"},                                                  // ẞ -> ß
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case_name(c.name), c.lower) << c.name;
    // Comparison is bytewise on the lower case, so the non-ASCII name sorts after "z.pdf".
    EXPECT_TRUE(compare_names_ci("z.pdf", "\xC3\xA9.pdf"));
    EXPECT_TRUE(compare_names_ci("a.pdf", "B.pdf"));
    EXPECT_FALSE(compare_names_ci("B.pdf", "a.pdf"));
    EXPECT_TRUE(compare_names_ci("note", "Notes"));  // a prefix sorts first
}

TEST(ScanLibrary, IllFormedNamesShowReplacementCharactersAndKeepTheirBytesInThePath) {
    TempDir tmp;
    const std::string lib = tmp / "lib";
    write_file(lib + "/sub\xFF/r\xE9sum\xE9.pdf");
    write_file(lib + "/caf\xE9.pdf");
    FileStates files;
    // Record keys are the text form of the byte path, the same conversion the scan is expected to
    // use when it looks records up.
    files[paths::to_text(lib + "/caf\xE9.pdf")] = pinned_state();
    // Outside the library, found by its record's key.
    write_file(tmp / "out/\xE9t\xE9.pdf");
    files[paths::to_text(tmp / "out/\xE9t\xE9.pdf")] = pinned_state();

    const auto list = scan_library(lib, files);
    // Order follows lower-case bytes: 'c' < 'r' < 0xEF, the first byte of the replacement
    // character.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "caf\xEF\xBF\xBD.pdf");
    EXPECT_EQ(list[0].rel_path, "caf\xEF\xBF\xBD.pdf");
    // to_bytes recovers the original bytes from the escaped path, so the file can still be opened.
    EXPECT_EQ(paths::to_bytes(list[0].path), lib + "/caf\xE9.pdf");
    EXPECT_TRUE(list[0].pinned);
    EXPECT_EQ(list[1].name, "r\xEF\xBF\xBDsum\xEF\xBF\xBD.pdf");
    EXPECT_EQ(list[1].rel_path, "sub\xEF\xBF\xBD/r\xEF\xBF\xBDsum\xEF\xBF\xBD.pdf");
    EXPECT_EQ(paths::to_bytes(list[1].path), lib + "/sub\xFF/r\xE9sum\xE9.pdf");
    EXPECT_EQ(list[2].name, "\xEF\xBF\xBDt\xEF\xBF\xBD.pdf");
    EXPECT_FALSE(list[2].in_library);
    EXPECT_EQ(paths::to_bytes(list[2].path), tmp / "out/\xE9t\xE9.pdf");
}

TEST(ScanLibrary, ALibraryReachedThroughALinkListsTheCanonicalPaths) {
    TempDir tmp;
    // tmp's own path may itself go through a link, so the real folder is built from the canonical
    // form. The record is keyed by that form.
    const std::string real = paths::canonical_bytes(tmp.path()) + "/Library";
    write_file(real + "/sub/a.pdf");
    const std::string link = tmp / "Linked";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    FileStates files;
    files[real + "/sub/a.pdf"] = pinned_state();

    const auto list = scan_library(link, files);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, real + "/sub/a.pdf");
    EXPECT_EQ(list[0].rel_path, "sub/a.pdf");
    EXPECT_TRUE(list[0].pinned);
    EXPECT_TRUE(list[0].in_library);
}

TEST(ScanLibrary, PinnedFilesOutsideTheWalkAreListedWhenTheyExist) {
    TempDir tmp;
    const std::string lib = tmp / "lib";
    write_file(lib + "/in.pdf");
    write_file(lib + "/.hidden/secret.pdf");
    write_file(tmp / "elsewhere/notes.txt", "abc");
    ASSERT_EQ(::symlink((lib + "/in.pdf").c_str(), (lib + "/alias.pdf").c_str()), 0);

    FileStates files;
    files[lib + "/in.pdf"] = pinned_state();
    files[lib + "/.hidden/secret.pdf"] = pinned_state();
    files[lib + "/alias.pdf"] = pinned_state();
    files[tmp / "elsewhere/notes.txt"] = pinned_state();
    // These two entries are not listed: gone.pdf does not exist, and the elsewhere entry is a
    // folder. unpinned.pdf exists but is not pinned, so it is dropped too.
    files[tmp / "gone.pdf"] = pinned_state();
    files[tmp / "elsewhere"] = pinned_state();  // a folder is no file
    files[tmp / "unpinned.pdf"] = store::FileState{};
    write_file(tmp / "unpinned.pdf");

    const auto list = scan_library(lib, files);
    // Four entries: in.pdf from the walk, plus the pinned hidden file, the pinned link, and
    // notes.txt. Pinned files need not end in .pdf.
    ASSERT_EQ(list.size(), 4u);

    const LibraryEntry* in = find_path(list, lib + "/in.pdf");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->pinned);
    EXPECT_TRUE(in->in_library);
    EXPECT_EQ(in->rel_path, "in.pdf");

    // Pinned files the walk did not list are out of the library even if they sit below the root.
    // Their rel_path is their full path.
    for (const std::string& outside : {lib + "/.hidden/secret.pdf", lib + "/alias.pdf", tmp / "elsewhere/notes.txt"}) {
        const LibraryEntry* e = find_path(list, outside);
        ASSERT_NE(e, nullptr) << outside;
        EXPECT_TRUE(e->pinned);
        EXPECT_FALSE(e->in_library);
        EXPECT_EQ(e->rel_path, outside);
    }
    EXPECT_EQ(find_path(list, tmp / "elsewhere/notes.txt")->name, "notes.txt");
    EXPECT_EQ(find_path(list, tmp / "elsewhere/notes.txt")->size, 3u);
    // The scan only reads: the record of the vanished file is kept.
    EXPECT_TRUE(files.contains(tmp / "gone.pdf"));
}

TEST(ScanLibrary, WithoutAUsableFolderOnlyExistingPinnedFilesAreListed) {
    TempDir tmp;
    write_file(tmp / "pinned.pdf");
    FileStates files{{tmp / "pinned.pdf", pinned_state()}, {tmp / "gone.pdf", pinned_state()}};
    // No root at all and a root that does not exist are expected to behave the same way.
    const std::optional<std::string> roots[] = {std::nullopt, tmp / "no-such-folder"};
    for (const auto& root : roots) {
        const auto list = scan_library(root, files);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].path, tmp / "pinned.pdf");
        EXPECT_EQ(list[0].rel_path, tmp / "pinned.pdf");
        EXPECT_FALSE(list[0].in_library);
    }
    EXPECT_THAT(scan_library(std::nullopt, {}), IsEmpty());

    // A zero byte would cut the path short, naming another file: such paths name nothing.
    write_file(tmp / "lib/x.pdf");
    // The explicit length of 15 keeps the embedded zero. Cut at the zero, the path would name
    // tmp/lib, which does hold x.pdf, so an empty result shows the whole string was used.
    const std::string cut = tmp.path() + std::string("/lib\0/elsewhere", 15);
    EXPECT_THAT(scan_library(cut, {}), IsEmpty());
    // The 16 bytes include the zero. The part before it names the pinned.pdf that exists, so this
    // record must not match it.
    const auto list = scan_library(std::nullopt, {{tmp.path() + std::string("/pinned.pdf\0.txt", 16), pinned_state()}});
    EXPECT_THAT(list, IsEmpty());
}

TEST(ScanLibrary, ModifiedIsAbsentBeforeNineteenSeventy) {
    TempDir lib;
    write_file(lib / "old.pdf");
    write_file(lib / "new.pdf");
    // One day before the epoch.
    testing::set_mtime(lib / "old.pdf", -86400);
    testing::set_mtime(lib / "new.pdf", 1'700'000'000);
    const auto list = scan_library(lib.path(), {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(find_path(list, lib / "old.pdf")->modified, std::nullopt);
    EXPECT_EQ(find_path(list, lib / "new.pdf")->modified, 1'700'000'000u);
}

TEST(SerializeLibrary, WritesCompactObjectsWithKeysInOrder) {
    TempDir lib;
    write_file(lib / "sub/x.pdf", "0123456789");
    testing::set_mtime(lib / "sub/x.pdf", 1'712'345'678);
    const auto list = scan_library(lib.path(), {});
    ASSERT_EQ(list.size(), 1u);

    std::string one;
    json::Writer w(one);
    serialize_library_entry(w, list[0]);
    // Keys come out in the order path, name, relPath, size, modified, pinned, inLibrary, with no
    // whitespace.
    EXPECT_EQ(one, "{\"path\":\"" + lib.path() +
                       "/sub/x.pdf\",\"name\":\"x.pdf\",\"relPath\":\"sub/x.pdf\",\"size\":10,"
                       "\"modified\":1712345678,\"pinned\":false,\"inLibrary\":true}");

    // Aggregate order as in the reference walk. The quotes in the name check escaping, and a
    // nullopt modified is written as null.
    const LibraryEntry outside{"/o/\"q\".pdf", "\"q\".pdf", "/o/\"q\".pdf", 0, std::nullopt, true, false};
    EXPECT_EQ(serialize_library_list({}), "[]");
    EXPECT_EQ(serialize_library_list({list[0], outside}),
              "[" + one +
                  ",{\"path\":\"/o/\\\"q\\\".pdf\",\"name\":\"\\\"q\\\".pdf\",\"relPath\":\"/o/\\\"q\\\".pdf\","
                  "\"size\":0,\"modified\":null,\"pinned\":true,\"inLibrary\":false}]");
}

TEST(RespondLibraryList, AnswersTheListOrTheErrorText) {
    std::vector<std::pair<bool, std::string>> answers;
    const shell::InvokeResponder responder(
        [&](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
    // The first call gets a list and answers ok with the list's JSON. The second gets an AppError
    // and answers not-ok with the message as a JSON string.
    respond_library_list(responder, std::vector<LibraryEntry>{});
    const shell::InvokeResponder failing(
        [&](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
    respond_library_list(failing, AppError::message("not a folder: /x"));
    EXPECT_THAT(answers, ElementsAre(std::pair(true, std::string("[]")),
                                     std::pair(false, std::string("\"not a folder: /x\""))));
}

TEST(PathStartsWith, ComparesWholeComponents) {
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/a/Docs/x.pdf", "/a/Docs", true},
        {"/a/Docs/sub/x.pdf", "/a/Docs/", true},
        {"/a/Docs//sub/./x.pdf", "/a//Docs", true},
        {"/a/Docs", "/a/Docs", true},
        {"/a/Docs2/x.pdf", "/a/Docs", false},
        {"/a/Doc/x.pdf", "/a/Docs", false},
        {"/b/y.pdf", "/a/Docs", false},
        {"a/Docs/x.pdf", "/a/Docs", false},
        {"/a/x.pdf", "/a/Docs", false},
    };
    // Matching is by whole components: repeated slashes and "." are ignored, a trailing slash on
    // the folder is allowed, and the folder itself counts as inside. "/a/Docs2" is not inside
    // "/a/Docs", and a relative path is never inside an absolute folder.
    for (const auto& c : cases) EXPECT_EQ(path_starts_with(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace korvelin::library
