// The escape of path bytes that are not UTF-8: exact both ways for any bytes,
// and no change at all for the UTF-8 paths records were kept under before.
#include "paths/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/writer.hpp"

namespace korvelin::paths {
namespace {

// The escape of one byte, U+EF00 + byte.
std::string esc(unsigned char byte) {
    std::string out;
    const char32_t c = 0xEF00 + byte;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

TEST(PathText, EscapesExactlyTheBytesThatAreNotUtf8) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"/home/ada/Papers/notes.pdf", "/home/ada/Papers/notes.pdf"},
        {"/x/caf\xC3\xA9 100%25 %E9.pdf", "/x/caf\xC3\xA9 100%25 %E9.pdf"},  // look like escapes, are not
        {"/x/\xF0\x9F\x93\x84\xE4\xB8\xAD.pdf", "/x/\xF0\x9F\x93\x84\xE4\xB8\xAD.pdf"},
        {"/x/\xEE\xBD\xBF.pdf", "/x/\xEE\xBD\xBF.pdf"},  // U+EF7F, just below the range, stays
        {"/x/\xEF\x80\x80.pdf", "/x/\xEF\x80\x80.pdf"},  // U+F000, just above, stays
        {"/x/caf\xE9.pdf", "/x/caf" + esc(0xE9) + ".pdf"},                       // Latin-1
        {"/dossier\xE9/a.pdf", "/dossier" + esc(0xE9) + "/a.pdf"},
        {"\x80", esc(0x80)},
        {"\xFF", esc(0xFF)},
        {"a\xE2\x82z", "a" + esc(0xE2) + esc(0x82) + "z"},  // a cut-off sequence, byte by byte
        {"\xC0\xAF", esc(0xC0) + esc(0xAF)},                // over-long
        {"\xED\xA0\x80", esc(0xED) + esc(0xA0) + esc(0x80)},  // a surrogate
        {"\xF4\x90\x80\x80", esc(0xF4) + esc(0x90) + esc(0x80) + esc(0x80)},
        {"\xF0\xE2\x82\xAC", esc(0xF0) + "\xE2\x82\xAC"},  // the stray lead byte only; the euro sign stays
        // A real name that holds characters of the escape range is escaped
        // byte by byte, so it can never be read as the byte it stands for.
        {"/x/" + esc(0xE9) + ".pdf", "/x/" + esc(0xEE) + esc(0xBF) + esc(0xA9) + ".pdf"},
        {esc(0x80), esc(0xEE) + esc(0xBE) + esc(0x80)},
        {esc(0xFF), esc(0xEE) + esc(0xBF) + esc(0xBF)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_text(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(to_bytes(c.text), c.bytes) << c.bytes;
        EXPECT_TRUE(is_valid_utf8(c.text)) << c.bytes;
        EXPECT_EQ(is_plain(c.bytes), c.bytes == c.text) << c.bytes;
    }
}

TEST(PathText, RoundTripsRandomBytes) {
    std::mt19937 rng(21);
    // Bytes drawn mostly from the troublesome part: lead bytes, continuation
    // bytes and the escape range's own lead and second bytes.
    const std::string pool = "/a.%\xC3\xA9\xE2\x82\xAC\xEE\xBE\xBF\x80\xBF\xC0\xF0\xF4\xFF\xED\xA0";
    std::uniform_int_distribution<int> any(0, 255), pick(0, static_cast<int>(pool.size()) - 1), len(0, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (int i = len(rng); i > 0; --i) {
            bytes += static_cast<char>(round % 2 ? any(rng) : static_cast<unsigned char>(pool[pick(rng)]));
        }
        const std::string text = to_text(bytes);
        ASSERT_TRUE(is_valid_utf8(text)) << round;
        ASSERT_EQ(to_bytes(text), bytes) << round;
        // The page sees what it saw before: the replacement characters of the bytes.
        ASSERT_EQ(display_text(text), lossy_text(bytes)) << round;
        if (is_valid_utf8(bytes) && bytes.find('\xEE') == std::string::npos) {
            ASSERT_EQ(text, bytes) << round;
        }
    }
}

TEST(PathText, TravelsAsJsonTextUnescaped) {
    // Valid UTF-8 is written as it is: no \u escape a reader could refuse.
    std::string out;
    json::write_string(out, to_text("/x/caf\xE9.pdf"));
    EXPECT_EQ(out, "\"/x/caf" + esc(0xE9) + ".pdf\"");
}

TEST(LossyText, ReplacesEachMaximalIllFormedSubpartOnce) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain/\xC3\xA9", "plain/\xC3\xA9"},
        {"\xF0\x9F\x98\x80.pdf", "\xF0\x9F\x98\x80.pdf"},          // a valid 4-byte sequence stays
        {"\xF0\x9F\x93\x84", "\xF0\x9F\x93\x84"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"bad\xFF.pdf", "bad\xEF\xBF\xBD.pdf"},                    // a byte that never starts a sequence
        {"\xE2\x82.pdf", "\xEF\xBF\xBD.pdf"},                      // a cut-off sequence is one replacement
        {"a\xE2\x82z", "a\xEF\xBF\xBDz"},
        {"x\xF0\x9F", "x\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF: four
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_text(c.bytes), c.text) << c.bytes;
}

TEST(DisplayText, ShowsTheReplacementCharacterAndRealPrivateUseNames) {
    EXPECT_EQ(display_text(to_text("/x/caf\xE9.pdf")), "/x/caf\xEF\xBF\xBD.pdf");
    EXPECT_EQ(display_text(to_text("/x/\xE2\x82.pdf")), "/x/\xEF\xBF\xBD.pdf");
    // A name that really holds U+EFE9 shows it.
    EXPECT_EQ(display_text(to_text("/x/" + esc(0xE9))), "/x/" + esc(0xE9));
}

}  // namespace
}  // namespace korvelin::paths
