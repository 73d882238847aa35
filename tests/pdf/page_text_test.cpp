// The bounded-text query over a character snapshot against a plain model of
// PDFium's own walk (every character, in order, for every query), on scripted
// pages that hold what real pages rarely do: boxes with NaN or infinite edges,
// glyphs spanning most of the page, degenerate boxes, NUL and supplementary
// characters.
#include "pdf/page_text.hpp"
#include "pdf/text_links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace korvelin::pdf {
namespace {

struct ScriptedChar {
    std::uint32_t unicode;
    float left, right, bottom, top;
    float origin_y;
};
std::vector<ScriptedChar> page;  // what the scripted text page holds

Pdfium scripted_api() {
    Pdfium api{};
    api.FPDFText_CountChars = [](FPDF_TEXTPAGE) { return static_cast<int>(page.size()); };
    api.FPDFText_GetUnicode = [](FPDF_TEXTPAGE, int i) { return page[static_cast<std::size_t>(i)].unicode; };
    api.FPDFText_GetCharBox = [](FPDF_TEXTPAGE, int i, double* l, double* r, double* b, double* t) -> FPDF_BOOL {
        const auto& c = page[static_cast<std::size_t>(i)];
        *l = c.left, *r = c.right, *b = c.bottom, *t = c.top;
        return 1;
    };
    api.FPDFText_GetCharOrigin = [](FPDF_TEXTPAGE, int i, double* x, double* y) -> FPDF_BOOL {
        *x = page[static_cast<std::size_t>(i)].left;
        *y = page[static_cast<std::size_t>(i)].origin_y;
        return 1;
    };
    api.FPDFText_GetCharAngle = [](FPDF_TEXTPAGE, int) { return 0.0f; };
    return api;
}

// PDFium's rectangle intersection test, step by step as it does it.
bool model_intersects(FS_RECTF q, const ScriptedChar& c) {
    float ql = q.left, qb = q.bottom, qr = q.right, qt = q.top;
    if (ql > qr) std::swap(ql, qr);
    if (qb > qt) std::swap(qb, qt);
    float cl = c.left, cb = c.bottom, cr = c.right, ct = c.top;
    if (cl > cr) std::swap(cl, cr);
    if (cb > ct) std::swap(cb, ct);
    float l = std::max(ql, cl), b = std::max(qb, cb), r = std::min(qr, cr), t = std::min(qt, ct);
    if (l > r || b > t) l = b = r = t = 0;
    return !(l >= r || b >= t);
}

// PDFium's walk over every character for one query, then its copy into a
// buffer of the count it reports.
std::optional<std::u16string> model_bounded_text(FS_RECTF q) {
    float posy = 0;
    bool contains_previous = false, add_line_feed = false;
    std::u32string text;
    for (const auto& c : page) {
        if (model_intersects(q, c)) {
            if (std::fabs(posy - c.origin_y) > 0 && !contains_previous && add_line_feed) {
                posy = c.origin_y;
                if (!text.empty()) text += U"\r\n";
            }
            contains_previous = true;
            add_line_feed = false;
            if (c.unicode) text += static_cast<char32_t>(c.unicode);
        } else if (c.unicode == U' ') {
            if (contains_previous) {
                text += U' ';
                contains_previous = false;
                add_line_feed = false;
            }
        } else {
            contains_previous = false;
            add_line_feed = true;
        }
    }
    std::u16string units;
    for (char32_t c : text) {
        if (c >= 0x10000 && c <= 0x10FFFF) return std::nullopt;  // left to PDFium itself
        units += static_cast<char16_t>(c & 0xFFFF);
    }
    return units;
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A page of lines of glyphs with the odd cases mixed in.
void make_page(std::mt19937& rng) {
    page.clear();
    std::uniform_real_distribution<float> unit(0, 1);
    const int lines = 1 + static_cast<int>(rng() % 12);
    for (int line = 0; line < lines; ++line) {
        const float base = 700 - 14.0f * line + unit(rng) * 3;
        float x = 50 + unit(rng) * 20;
        const int glyphs = static_cast<int>(rng() % 40);
        for (int g = 0; g < glyphs; ++g) {
            const float w = 2 + unit(rng) * 6;
            ScriptedChar c{static_cast<std::uint32_t>('a' + rng() % 26), x, x + w, base - 2, base + 8, base};
            switch (rng() % 40) {
            case 0:
                c.unicode = ' ';
                break;
            case 1:
                c.unicode = 0;
                break;
            case 2:
                c.unicode = 0x1F600;
                break;
            case 3:
                c.unicode = 0x110041;
                break;  // beyond Unicode: cut to 16 bits
            case 4:
                c.right = c.left;
                break;  // zero width, never inside
            case 5:
                std::swap(c.left, c.right);
                break;
            case 6:
                c.top = NaN;
                break;
            case 7:
                c.left = -INF;
                break;
            case 8:
                c.left = 0, c.right = 600, c.bottom = 0, c.top = 800;
                break;  // a page-sized glyph
            case 9:
                c.origin_y = NaN;
                break;
            default:
                break;
            }
            if (rng() % 6 == 0) page.push_back({' ', x + w, x + w + 3, base - 2, base + 8, base});
            page.push_back(c);
            x += w + (rng() % 5 == 0 ? 4 : 0);
        }
        if (rng() % 2) page.push_back({'\r', 0, 0, 0, 0, base});  // generated line ends have no box
        if (rng() % 2) page.push_back({'\n', 0, 0, 0, 0, base});
    }
}

FS_RECTF query_for(std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0, 1);
    switch (rng() % 10) {
    case 0:
        return {NaN, 700, 300, 600};
    case 1:
        return {-INF, INF, INF, -INF};
    case 2:
        return {0, 800, 600, 0};
    case 3:
        return {100, 650, 100, 600};  // no width
    default:
        break;
    }
    if (page.empty()) return {0, 10, 10, 0};
    const auto& c = page[rng() % page.size()];
    const float l = std::isfinite(c.left) ? c.left : 40, r = std::isfinite(c.right) ? c.right : 60;
    const float b = std::isfinite(c.bottom) ? c.bottom : 600, t = std::isfinite(c.top) ? c.top : 610;
    // Around one glyph, or stretched over its neighbours and lines.
    return {l - unit(rng) * 30, t + unit(rng) * 20, r + unit(rng) * 120, b - unit(rng) * 20};
}

std::string describe(const std::optional<std::u16string>& units) {
    if (!units) return "(left to PDFium)";
    std::string out;
    for (char16_t u : *units) out += u < 0x80 ? std::string(1, static_cast<char>(u)) : "\\u" + std::to_string(u);
    return "\"" + out + "\"";
}

TEST(PageText, AnswersAsPdfiumsWalkOverEveryCharacter) {
    const Pdfium api = scripted_api();
    std::mt19937 rng(20261215);
    int compared = 0, with_text = 0;
    for (int p = 0; p < 300; ++p) {
        make_page(rng);
        PageText text(api, nullptr);
        for (int q = 0; q < 40; ++q) {
            const FS_RECTF rect = query_for(rng);
            const auto expected = model_bounded_text(rect);
            const auto got = text.bounded_text(rect);
            ++compared;
            if (expected && !expected->empty()) ++with_text;
            ASSERT_EQ(got, expected) << "page " << p << " query " << q << " (" << rect.left << ", " << rect.top << ", "
                                     << rect.right << ", " << rect.bottom << "): got " << describe(got)
                                     << ", PDFium gives " << describe(expected);
        }
    }
    // The pages must exercise text, not only empty answers.
    EXPECT_GT(with_text, compared / 3);
}

TEST(PageText, EmptyPageAnswersNothingForAnyRectangle) {
    page.clear();
    PageText text(scripted_api(), nullptr);
    EXPECT_EQ(text.bounded_text({0, 800, 600, 0}), std::u16string());
    EXPECT_EQ(text.bounded_text({NaN, 1, 1, 0}), std::u16string());
}

// Two rectangles, one per character; the first holds a character beyond the
// Basic Multilingual Plane, so its text alone is asked of PDFium.
TEST(PageTextRuns, AskPdfiumOnlyForRectanglesBeyondTheBasicPlane) {
    page = {{0x1F600, 10, 20, 100, 110, 100}, {'b', 30, 40, 100, 110, 100}};
    static int bounded_calls = 0;
    bounded_calls = 0;
    Pdfium api = scripted_api();
    api.FPDFText_CountRects = [](FPDF_TEXTPAGE, int, int) { return static_cast<int>(page.size()); };
    api.FPDFText_GetRect = [](FPDF_TEXTPAGE, int r, double* l, double* t, double* rt, double* b) -> FPDF_BOOL {
        const auto& c = page[static_cast<std::size_t>(r)];
        *l = c.left, *t = c.top, *rt = c.right, *b = c.bottom;
        return 1;
    };
    api.FPDFText_GetBoundedText = [](FPDF_TEXTPAGE, double, double, double, double, unsigned short* buffer,
                                     int length) -> int {
        ++bounded_calls;
        const std::u16string answer = u"\U0001F600";
        if (buffer) std::copy_n(answer.begin(), std::min<std::size_t>(answer.size(), length), buffer);
        return 2;
    };
    const auto runs = page_text_runs(api, nullptr, PageFrame::upright(612, 792));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(runs[1].text, "b");
    EXPECT_EQ(runs[1].y, 792.0f - 110);
    EXPECT_EQ(bounded_calls, 2) << "the counting and the copying call, for the first rectangle only";
}

}  // namespace
}  // namespace korvelin::pdf
