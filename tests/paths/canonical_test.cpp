// The canonical path that keys a file's record.
#include "paths/canonical.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "paths/text.hpp"
#include "support/temp_dir.hpp"

namespace korvelin::paths {
namespace {

using korvelin::test::TempDir;

void touch(const std::string& path) { std::ofstream(path) << "%PDF-1.4\n"; }

TEST(CanonicalPath, ResolvesLinksDotsAndRepeatedSlashes) {
    TempDir tmp;
    // Every expected value below is built on this resolved base, so the comparisons also hold when
    // the temp folder's own path runs through a link.
    const std::string real = canonical_bytes(tmp.path().string());  // the temp folder itself may lie behind a link
    ASSERT_EQ(::mkdir((real + "/Library").c_str(), 0755), 0);
    touch(real + "/Library/a.pdf");
    ASSERT_EQ(::symlink((real + "/Library").c_str(), (real + "/Linked").c_str()), 0);
    // The link target is relative, so it resolves against the folder that holds the link, not
    // against the working directory.
    ASSERT_EQ(::symlink("a.pdf", (real + "/Library/alias.pdf").c_str()), 0);

    const std::string want = real + "/Library/a.pdf";
    // Four spellings of one file must all give the same real path: the path itself, the path
    // through a linked folder, a path with `..`, `.` and a doubled slash, and a link inside the
    // folder.
    for (const std::string& given : {want, real + "/Linked/a.pdf", real + "/Linked/../Library//./a.pdf",
                                     real + "/Library/alias.pdf"}) {
        EXPECT_EQ(canonical_text(given), want) << given;
    }
    // A link to a folder resolves to the folder itself, with no trailing slash.
    EXPECT_EQ(canonical_text(real + "/Linked"), real + "/Library");
}

TEST(CanonicalPath, LeavesWhatCannotBeResolvedAsItIs) {
    TempDir tmp;
    const std::string real = canonical_bytes(tmp.path().string());
    ASSERT_EQ(::symlink((real + "/nowhere").c_str(), (real + "/dangling").c_str()), 0);
    // The zero-byte input is built with an explicit length of 3 so the zero stays inside the
    // string; a plain literal would end at it.
    for (const std::string& given : {real + "/gone/../x.pdf", real + "/dangling", std::string(), std::string("a\0b", 3),
                                     to_text(real + "/caf\xE9-gone.pdf")}) {
        // Each of these comes back unchanged: a `..` over a missing folder, a link to nothing, the
        // empty string, an embedded zero byte, and a missing name in its escaped text form.
        EXPECT_EQ(canonical_text(given), given) << given;
    }
}

TEST(CanonicalPath, KeepsTheEscapeOfNamesThatAreNotUtf8) {
    TempDir tmp;
    const std::string real = canonical_bytes(tmp.path().string());
    ASSERT_EQ(::mkdir((real + "/dossier\xE9").c_str(), 0755), 0);
    touch(real + "/dossier\xE9/caf\xE9.pdf");
    ASSERT_EQ(::symlink((real + "/dossier\xE9").c_str(), (real + "/link").c_str()), 0);
    // The name goes in as escaped text and must come out in the same escaped form after the link
    // is resolved, not as raw bytes.
    EXPECT_EQ(canonical_text(to_text(real + "/link/caf\xE9.pdf")), to_text(real + "/dossier\xE9/caf\xE9.pdf"));
}

TEST(CanonicalResolver, AgreesWithCanonicalTextOnEveryKindOfPath) {
    TempDir tmp;
    const std::string real = canonical_bytes(tmp.path().string());
    ASSERT_EQ(::mkdir((real + "/Library").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((real + "/Library/sub\xE9").c_str(), 0755), 0);
    touch(real + "/Library/a.pdf");
    touch(real + "/Library/sub\xE9/b.pdf");
    ASSERT_EQ(::symlink((real + "/Library").c_str(), (real + "/Linked").c_str()), 0);
    ASSERT_EQ(::symlink("sub\xE9/b.pdf", (real + "/Library/alias.pdf").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.pdf", (real + "/Library/dangling.pdf").c_str()), 0);

    // One resolver serves every path below, so later paths can be answered from folder listings
    // made for earlier ones.
    CanonicalResolver resolver;
    for (const std::string& bytes :
         {real + "/Library/a.pdf", real + "/Linked/a.pdf", real + "/Linked/sub\xE9/b.pdf", real + "/Linked/alias.pdf",
          real + "/Linked/dangling.pdf", real + "/Linked/gone.pdf", real + "/gone/a.pdf", real + "/Linked/sub\xE9",
          real + "/Linked/sub\xE9/", real + "/Linked/.", real + "/Linked/sub\xE9/..", real + "//Linked//a.pdf",
          real + "/Library/a.pdf/x", std::string("/"), std::string("/tmp"), std::string("relative.pdf"),
          std::string("")}) {
        // Asked twice: the second answer comes from the folder already listed.
        for (int round = 0; round < 2; ++round) {
            // Both sides take the text form. Non-UTF-8 names, trailing slashes, `.` and `..`, a
            // file used as a folder, the root, relative and empty paths must all match
            // canonical_text exactly.
            EXPECT_EQ(resolver.text(to_text(bytes)), canonical_text(to_text(bytes))) << bytes;
        }
    }
}

}  // namespace
}  // namespace korvelin::paths
