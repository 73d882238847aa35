// The text and link builders against a scripted PDFium table, their decoding
// rules, and the JSON forms of the engine's records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pdf/records.hpp"
#include "pdf/text_links.hpp"

namespace korvelin::pdf {
namespace {

// What the scripted PDFium answers. One instance, reset by each test.
struct Script {
    // FPDFText_GetBoundedText: the text it holds, and the counts it reports
    // (-1: the true count).
    std::u16string text;
    // Count returned by the null-buffer size query; a negative value makes the stub report the
    // text's length instead.
    int first_count = -1;
    // Count returned by the filling call. A negative value returns the smaller of the buffer
    // length and the text length, so 5 units into a 64-unit buffer gives 5.
    int second_count = -1;
    // Counts every GetBoundedText call, both the size query and the fill, so a test can tell
    // whether the builder stopped after the query.
    int bounded_calls = 0;

    // Result of FPDFLink_GetAnnotRect. When it is zero the stub leaves the caller's rectangle
    // untouched.
    FPDF_BOOL rect_ok = 1;
    // Stored as left, top, right, bottom. On the 792-point upright frame this box becomes y = 792
    // - 724 = 68, width 200 and height 24.
    FS_RECTF rect{72, 724, 272, 700};
    bool has_action = false;
    unsigned long action_type = 0;
    bool action_dest = false;
    // Whether the link's own destination (FPDFLink_GetDest) answers. link_dest_calls counts those
    // calls, so a test can check they are skipped when an action exists.
    bool link_dest = false;
    int link_dest_calls = 0;
    // Page index FPDFDest_GetDestPageIndex returns for either destination. Values past 65535, or
    // negative ones, probe the 16-bit page field.
    int dest_index = 0;
    // Includes the final NUL, and the size query reports this whole length.
    std::string uri;  // what FPDFAction_GetURIPath copies, NUL included
    // Count returned by the filling call. A negative value gives the true size; any other value
    // fakes a count that disagrees with the size query.
    long uri_second_count = -1;
};
// Every stub reads this one instance; SetUp and the case loops reset it, so no answer carries over
// between cases.
Script script;

// A 612 by 792 page with no rotation. Expected y values are 792 minus the PDF top, for example 792
// - 740 = 52.
const PageFrame UPRIGHT = PageFrame::upright(612, 792);

// Distinct non-null handles handed out by the stubs. The stubs only compare or pass them and never
// dereference them.
FPDF_ACTION fake_action() { return reinterpret_cast<FPDF_ACTION>(0x10); }
FPDF_DEST fake_dest() { return reinterpret_cast<FPDF_DEST>(0x20); }

// Starts from a value-initialised table, so unset members stay null. Only the calls the text and
// link builders make are filled, each answering from script.
Pdfium scripted_api() {
    Pdfium api{};
    api.FPDFText_GetBoundedText = [](FPDF_TEXTPAGE, double, double, double, double, unsigned short* buffer,
                                     int length) -> int {
        ++script.bounded_calls;
        const int n = static_cast<int>(script.text.size());
        // A null buffer is the size query.
        if (!buffer) return script.first_count >= 0 ? script.first_count : n;
        // Copies at most length units, so when the first count exceeds the text, the rest of the
        // caller's buffer is left as the builder left it.
        for (int i = 0; i < length && i < n; ++i) buffer[i] = script.text[i];
        return script.second_count >= 0 ? script.second_count : std::min(length, n);
    };
    api.FPDFLink_GetAnnotRect = [](FPDF_LINK, FS_RECTF* rect) -> FPDF_BOOL {
        // The rectangle is written only on success.
        if (script.rect_ok) *rect = script.rect;
        return script.rect_ok;
    };
    api.FPDFLink_GetAction = [](FPDF_LINK) { return script.has_action ? fake_action() : nullptr; };
    api.FPDFLink_GetDest = [](FPDF_DOCUMENT, FPDF_LINK) {
        ++script.link_dest_calls;
        return script.link_dest ? fake_dest() : nullptr;
    };
    api.FPDFAction_GetType = [](FPDF_ACTION) { return script.action_type; };
    api.FPDFAction_GetDest = [](FPDF_DOCUMENT, FPDF_ACTION) { return script.action_dest ? fake_dest() : nullptr; };
    api.FPDFAction_GetURIPath = [](FPDF_DOCUMENT, FPDF_ACTION, void* buffer, unsigned long length) -> unsigned long {
        if (!buffer) return script.uri.size();
        // Never copies more than the caller's length, so a short buffer is not overrun.
        std::memcpy(buffer, script.uri.data(), std::min<std::size_t>(length, script.uri.size()));
        return script.uri_second_count >= 0 ? static_cast<unsigned long>(script.uri_second_count) : script.uri.size();
    };
    api.FPDFDest_GetDestPageIndex = [](FPDF_DOCUMENT, FPDF_DEST) { return script.dest_index; };
    return api;
}

class BuilderTest : public ::testing::Test {
protected:
    // Resets the shared script so nothing from an earlier test leaks in.
    void SetUp() override { script = Script{}; }
    Pdfium api = scripted_api();
    // Arbitrary non-null handles; the stubs ignore them.
    FPDF_TEXTPAGE text_page = reinterpret_cast<FPDF_TEXTPAGE>(0x1);
    FPDF_DOCUMENT doc = reinterpret_cast<FPDF_DOCUMENT>(0x2);
    FPDF_LINK link = reinterpret_cast<FPDF_LINK>(0x3);
};

// Lays out each UTF-16 unit low byte first and passes the number of units, half the byte count,
// which is what decode_run_text is given.
std::optional<std::string> decode(const std::u16string& units) {
    std::vector<unsigned char> bytes;
    for (char16_t u : units) {
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    return decode_run_text(bytes.data(), units.size());
}

// Trailing NULs are dropped first, then trailing CR and LF. So word, NUL, LF keeps its NUL,
// because the NUL was not at the end when NULs were dropped. A result that is empty or only
// White_Space gives nullopt; leading, inner and other trailing whitespace stays.
TEST(DecodeRunText, TrimsOnlyTrailingLineBreaksAfterNuls) {
    struct Case {
        std::u16string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {u"word\r\n", "word"},
        {u"  word  ", "  word  "},
        {u"word\n\r\n\r", "word"},
        {u"\tword\r\nnext", "\tword\r\nnext"},
        {std::u16string(u"word\0\0", 6), "word"},
        {std::u16string(u"word\0\n", 6), std::string("word\0", 5)},
        {u"caf\u00e9 \u4e2d", "caf\xc3\xa9 \xe4\xb8\xad"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"\u200b", "\xe2\x80\x8b"},  // zero-width space is not White_Space
        {u"\r\n", std::nullopt},
        {u" \t\u00a0\u3000\u2028\u0085 \r\n", std::nullopt},
        {std::u16string(u"\0\0", 2), std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.in), c.out) << "case of " << c.in.size() << " units";
    }
}

// A lone high or low surrogate at the end, at the start or mid-text rejects the whole run; the
// unit is not replaced on its own.
TEST(DecodeRunText, UnpairedSurrogateEmptiesTheWholeText) {
    for (std::u16string bad : {std::u16string{u'a', char16_t(0xD83D)}, std::u16string{char16_t(0xDE00), u'a'},
                               std::u16string{u'a', char16_t(0xD83D), u'b'}}) {
        EXPECT_EQ(decode(bad), std::nullopt);
    }
}

// Every Unicode White_Space code point, and the neighbours of each stretch of
// them, with other spaces and format characters that are not White_Space.
TEST(DecodeRunText, WhiteSpaceAloneYieldsNothingAndItsNearMissesYieldARun) {
    // Built from the ranges TAB..CR and U+2000..U+200A plus the single points. Each must decode to
    // nothing, both alone and before a space.
    std::vector<char16_t> white;
    for (char16_t c = 0x09; c <= 0x0D; ++c) white.push_back(c);
    for (char16_t c = 0x2000; c <= 0x200A; ++c) white.push_back(c);
    for (char16_t c : {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) white.push_back(c);
    for (char16_t c : white) {
        EXPECT_EQ(decode(std::u16string(1, c)), std::nullopt) << std::hex << "U+" << int(c);
        // Followed by a space, so that CR and LF are not trimmed away first.
        EXPECT_EQ(decode(std::u16string{c, u' '}), std::nullopt) << std::hex << "U+" << int(c) << " U+20";
    }
    const char16_t near[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,
                             0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D, 0x2027,
                             0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF};
    for (char16_t c : near) {
        auto text = decode(std::u16string(1, c));
        // The text must be present and also non-empty, so a decoder that returned an empty string
        // for these would still fail.
        EXPECT_TRUE(text && !text->empty()) << std::hex << "U+" << int(c);
    }
}

// Exactly one NUL is needed, and it must be last. No NUL, a lone NUL, an inner NUL, two final
// NULs, invalid UTF-8 sequences and the empty string all give nullopt.
TEST(DecodeUri, NeedsOneFinalNulAfterValidUtf8) {
    using namespace std::string_literals;
    EXPECT_EQ(decode_uri("https://x.example/\0"s), "https://x.example/");
    EXPECT_EQ(decode_uri("mailto:a@b\0"s), "mailto:a@b");
    EXPECT_EQ(decode_uri("caf\xc3\xa9\0"s), "caf\xc3\xa9");
    for (std::string bad : {"no-nul"s, "\0"s, "a\0b\0"s, "a\0\0"s, "caf\xe9\0"s, "\xc0\xaf\0"s, "\xed\xa0\x80\0"s,
                            "\xf4\x90\x80\x80\0"s, "trunc\xe2\x82\0"s, ""s}) {
        EXPECT_EQ(decode_uri(bad), std::nullopt) << bad;
    }
}

// The query rect is left 72, top 740, right 200.5, bottom 720. That gives y = 792 - 740 = 52,
// width 200.5 - 72 = 128.5 and height 740 - 720 = 20. The trailing CR LF is trimmed, and the two
// calls are one size query and one fill.
TEST_F(BuilderTest, TextRunBoxIsFlippedIntoPageSpace) {
    script.text = u"Hello\r\n";
    auto run = build_text_run(api, text_page, FS_RECTF{72, 740, 200.5f, 720}, UPRIGHT);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->text, "Hello");
    EXPECT_EQ(run->x, 72.0f);
    EXPECT_EQ(run->y, 52.0f);
    EXPECT_EQ(run->width, 128.5f);
    EXPECT_EQ(run->height, 20.0f);
    EXPECT_EQ(script.bounded_calls, 2);
}

// A size query answering zero stops the builder before any fill, hence exactly one call.
TEST_F(BuilderTest, ZeroCountYieldsNothingAfterOneCall) {
    script.text = u"";
    EXPECT_FALSE(build_text_run(api, text_page, FS_RECTF{0, 10, 10, 0}, UPRIGHT));
    EXPECT_EQ(script.bounded_calls, 1);
}

// A fill count that differs from the size query's count rejects the run; neither count is trusted.
TEST_F(BuilderTest, CountThatChangesBetweenCallsYieldsNothing) {
    script.text = u"Hello";
    script.first_count = 5;
    script.second_count = 4;
    EXPECT_FALSE(build_text_run(api, text_page, FS_RECTF{0, 10, 10, 0}, UPRIGHT));
    // A first count larger than the text must not read past what was filled.
    script = Script{};
    script.text = u"Hi";
    // The fill then reports min(64, 2) = 2, which differs from 64, so the run is rejected.
    script.first_count = 64;
    EXPECT_FALSE(build_text_run(api, text_page, FS_RECTF{0, 10, 10, 0}, UPRIGHT));
}

// A link without an action uses its own destination. A go-to action uses only the action's
// destination, with no fallback to the link's. Every other action type gives no link. Indices are
// expected to wrap at 65536 (65539 becomes 3), while -1 gives no target.
TEST_F(BuilderTest, LinkTargets) {
    struct Case {
        const char* name;
        bool has_action;
        unsigned long type;
        bool action_dest;
        bool link_dest;
        int dest_index;
        std::optional<std::uint16_t> page;
    };
    const Case cases[] = {
        {"no action, own destination", false, 0, false, true, 3, 3},
        {"no action, no destination", false, 0, false, false, 3, std::nullopt},
        {"go-to", true, PDFACTION_GOTO, true, false, 7, 7},
        {"go-to without destination", true, PDFACTION_GOTO, false, true, 7, std::nullopt},
        {"index 65536 wraps", true, PDFACTION_GOTO, true, false, 65536, 0},
        {"index 65539 wraps", false, 0, false, true, 65539, 3},
        {"index -1 is no target", true, PDFACTION_GOTO, true, false, -1, std::nullopt},
        {"unsupported", true, PDFACTION_UNSUPPORTED, true, true, 1, std::nullopt},
        {"remote go-to", true, PDFACTION_REMOTEGOTO, true, true, 1, std::nullopt},
        {"launch with own destination", true, PDFACTION_LAUNCH, true, true, 1, std::nullopt},
        {"embedded go-to", true, PDFACTION_EMBEDDEDGOTO, true, true, 1, std::nullopt},
        {"unknown type", true, 9, true, true, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        script = Script{};
        script.has_action = c.has_action;
        script.action_type = c.type;
        script.action_dest = c.action_dest;
        script.link_dest = c.link_dest;
        script.dest_index = c.dest_index;
        auto result = build_page_link(api, doc, link, UPRIGHT);
        if (!c.page) {
            EXPECT_FALSE(result) << c.name;
            continue;
        }
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->page, c.page) << c.name;
        EXPECT_FALSE(result->uri) << c.name;
        // When an action exists, the link's own destination must not even be requested.
        if (c.has_action) {
            EXPECT_EQ(script.link_dest_calls, 0) << c.name;
        }
    }
}

// A URI action yields a link that carries only the decoded URI, with its scheme and surrounding
// spaces kept as given. An empty or NUL-only path, an inner NUL, invalid UTF-8, or a fill count
// (5) that disagrees with the size query gives no link.
TEST_F(BuilderTest, UriLinks) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        long second_count;
        std::optional<std::string> uri;
    };
    const Case cases[] = {
        {"https://example.com/\0"s, -1, "https://example.com/"},
        {"file:///etc/passwd\0"s, -1, "file:///etc/passwd"},
        {" javascript:x \0"s, -1, " javascript:x "},
        {""s, -1, std::nullopt},
        {"\0"s, -1, std::nullopt},
        {"https://a\0b\0"s, -1, std::nullopt},
        {"https://\xff\0"s, -1, std::nullopt},
        {"https://example.com/\0"s, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        script = Script{};
        script.has_action = true;
        script.action_type = PDFACTION_URI;
        script.uri = c.bytes;
        script.uri_second_count = c.second_count;
        auto result = build_page_link(api, doc, link, UPRIGHT);
        // Presence must match exactly, so a rejected URI drops the whole link rather than leaving
        // one without a target.
        ASSERT_EQ(result.has_value(), c.uri.has_value()) << c.bytes;
        if (result) {
            EXPECT_EQ(result->uri, c.uri);
            EXPECT_FALSE(result->page);
        }
    }
}

// The stored rects are both sides swapped, as given, and left/right swapped. All three normalise
// to left 72 and top 724, so y = 792 - 724 = 68, width 200 and height 24.
TEST_F(BuilderTest, LinkBoxIsNormalisedAndUnreadableRectYieldsNothing) {
    script.link_dest = true;
    script.dest_index = 1;
    for (FS_RECTF stored : {FS_RECTF{272, 700, 72, 724}, FS_RECTF{72, 724, 272, 700}, FS_RECTF{272, 724, 72, 700}}) {
        script.rect = stored;
        auto result = build_page_link(api, doc, link, UPRIGHT);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->x, 72.0f);
        EXPECT_EQ(result->y, 68.0f);
        EXPECT_EQ(result->width, 200.0f);
        EXPECT_EQ(result->height, 24.0f);
    }
    // A failed rect read drops the link even though its destination is valid.
    script.rect_ok = 0;
    EXPECT_FALSE(build_page_link(api, doc, link, UPRIGHT));
}

// Runs one serializer into a fresh string through json::Writer and returns what it wrote.
template <typename T, typename F>
std::string json_of(const T& value, F serialize) {
    std::string out;
    json::Writer writer(out);
    serialize(value, writer);
    return out;
}

// Whole floats get a decimal point (612.0), 0.1f prints as 0.1 rather than its widened double
// digits, large values use exponent form, and NaN becomes null.
TEST(RecordJson, PageSize) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(json_of(PageSize{612, 792}, serialize_page_size), R"({"width":612.0,"height":792.0})");
    EXPECT_EQ(json_of(PageSize{0.1f, 595.28f}, serialize_page_size), R"({"width":0.1,"height":595.28})");
    EXPECT_EQ(json_of(PageSize{1e13f, nan}, serialize_page_size), R"({"width":1e+13,"height":null})");
}

// Quotes and newlines in the text are escaped. Rotation is written as an integer, 0 when the
// record leaves it out.
TEST(RecordJson, TextRun) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(json_of(TextRun{"say \"hi\"\n", 72, 52.5f, 0.1f, 20}, serialize_text_run),
              R"({"text":"say \"hi\"\n","x":72.0,"y":52.5,"width":0.1,"height":20.0,"rotation":0})");
    EXPECT_EQ(json_of(TextRun{"a", 1, nan, 2, 3, 270}, serialize_text_run),
              R"({"text":"a","x":1.0,"y":null,"width":2.0,"height":3.0,"rotation":270})");
}

// A missing URI or page is written as null, negative zero keeps its sign, and page 65535 prints as
// an integer.
TEST(RecordJson, PageLink) {
    EXPECT_EQ(json_of(PageLink{72, 68, 200, 24, "https://e.com/?a=\"b\"", std::nullopt}, serialize_page_link),
              R"({"x":72.0,"y":68.0,"width":200.0,"height":24.0,"uri":"https://e.com/?a=\"b\"","page":null})");
    EXPECT_EQ(json_of(PageLink{0, -0.0f, 1, 1, std::nullopt, 65535}, serialize_page_link),
              R"({"x":0.0,"y":-0.0,"width":1.0,"height":1.0,"uri":null,"page":65535})");
}

}  // namespace
}  // namespace korvelin::pdf
