/*
 * Checks render_page_png, which turns one PDF page into a PNG at a requested pixel width, and
 * bitmap_size_for, which picks the bitmap's dimensions. TestDocument loads bytes through PDFium's
 * custom file access and attaches a form environment only when the document has forms. The
 * Renderer fixture binds PDFium once per suite, decodes each PNG and compares its pixels with a
 * bitmap drawn directly through PDFium. A Pdfium table built from lambdas over the global
 * fake::state drives the bitmap failures that real documents do not produce, and counts open pages
 * and bitmaps so each case can check that every open was matched by a release.
 */
#include "pdf/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/png_support.hpp"  // tests/pdf
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

using testing::decode_png;
using testing::DecodedPng;
using testing::expected_filters;

// A document read from memory, with its form environment when it has one,
// set up the way the worker does it.
class TestDocument {
public:
    // The access struct stores this object's address, and get_block reads bytes_, so both must
    // stay put while the document is open; copying is deleted so no copy can be left holding that
    // address.
    TestDocument(const Pdfium& api, std::string bytes) : api_(&api), bytes_(std::move(bytes)) {
        access_.m_FileLen = bytes_.size();
        access_.m_GetBlock = &TestDocument::get_block;
        access_.m_Param = this;
        document_ = DocumentHandle(api, api.FPDF_LoadCustomDocument(&access_, nullptr));
        // A load failure leaves document_ empty and skips the form setup, so loaded() reports
        // false and form() returns null.
        if (!document_) return;
        // info_ is a member rather than a local, so it lasts as long as form_, which is built from
        // it.
        info_ = std::make_unique<FPDF_FORMFILLINFO>();
        info_->version = 2;
        form_ = FormHandle(api, api.FPDFDOC_InitFormFillEnvironment(document_.get(), info_.get()));
        // A document whose form type is 0 has its environment dropped at once, so form() is null
        // for it; DrawsAnnotationAppearancesThatAreNotFormFields relies on this.
        if (form_ && api.FPDF_GetFormType(document_.get()) == 0) form_.reset();
    }
    // Closes the form environment before the document it was initialised on.
    ~TestDocument() {
        form_.reset();
        document_.reset();
    }
    TestDocument(const TestDocument&) = delete;
    TestDocument& operator=(const TestDocument&) = delete;

    bool loaded() const { return static_cast<bool>(document_); }
    FPDF_DOCUMENT doc() const { return document_.get(); }
    FPDF_FORMHANDLE form() const { return form_.get(); }

    // Passes this document's form handle, which is null for documents without forms, so form
    // fields are drawn only where a form exists.
    Result<std::vector<std::uint8_t>> render(std::uint16_t page, std::uint32_t width) const {
        return render_page_png(*api_, doc(), form(), page, width);
    }

private:
    // Returns 1 only when the whole range from position to position + size lies inside bytes_, and
    // 0 otherwise. The check subtracts instead of adding, so a huge size cannot wrap around: with
    // 100 bytes, position 90 and size 20 fail because 20 > 100 - 90.
    static int get_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
        const auto* self = static_cast<const TestDocument*>(param);
        if (position > self->bytes_.size() || size > self->bytes_.size() - position) return 0;
        std::memcpy(buf, self->bytes_.data() + position, size);
        return 1;
    }

    // Not owned: the Pdfium passed in must outlive this document.
    const Pdfium* api_;
    std::string bytes_;
    FPDF_FILEACCESS access_{};
    std::unique_ptr<FPDF_FORMFILLINFO> info_;
    DocumentHandle document_;
    FormHandle form_;
};

// Returns the whole file as bytes; a file that cannot be opened gives an empty string, which then
// fails to load in TestDocument.
std::string read_fixture(const char* name) {
    std::ifstream in(test::fixture(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-page PDF of the given size drawing `content`, with a correct xref table.
std::string one_page_pdf(const std::string& width, const std::string& height, const std::string& content) {
    // Objects are numbered 1 to 4 in vector order, which the references 2 0 R, 3 0 R and 4 0 R
    // depend on; /Length is the content's byte count.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height + "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    // Each offset is taken before its object is appended, so it points at that object's "N 0 obj"
    // line as the xref needs.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table has objects.size() + 1 entries: entry 0 is the free list head, then one per
    // object. With four objects the subsection is "0 5" and the trailer's /Size is 5.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        // Each entry is exactly 20 bytes (10 digits, space, 5 digits, space, n, space, newline),
        // plus the terminator snprintf writes.
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class Renderer : public ::testing::Test {
protected:
    // Binds PDFium once and keeps it in the static api_; the check on api_ keeps an earlier
    // binding if suite setup runs again.
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::pdfium_staged()) << "run scripts/setup pdfium";
        if (!api_) {
            auto bound = bind_pdfium({test::pdfium_dir()});
            ASSERT_TRUE(bound.ok()) << bound.error().text();
            api_ = std::make_unique<Pdfium>(*bound);
        }
    }
    static const Pdfium& api() { return *api_; }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the document
    // is returned even when loading failed.
    std::unique_ptr<TestDocument> open_fixture(const char* name) {
        auto doc = std::make_unique<TestDocument>(api(), read_fixture(name));
        EXPECT_TRUE(doc->loaded()) << name;
        return doc;
    }

    // The bitmap PDFium itself draws for the page at that size, RGBA rows packed.
    std::vector<std::uint8_t> raw_bitmap(const TestDocument& doc, int index, int w, int h) {
        // The fill colour, flags and form drawing here must match what render_page_png does, or
        // the pixel-for-pixel comparisons against this bitmap fail.
        PageHandle page(api(), api().FPDF_LoadPage(doc.doc(), index));
        BitmapHandle bitmap(api(), api().FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0));
        api().FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0xFFFFFFFF);
        api().FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, 0x11);
        if (doc.form()) api().FPDF_FFLDraw(doc.form(), bitmap.get(), page.get(), 0, 0, w, h, 0, 0x11);
        const auto* buf = static_cast<const std::uint8_t*>(api().FPDFBitmap_GetBuffer(bitmap.get()));
        const int stride = api().FPDFBitmap_GetStride(bitmap.get());
        std::vector<std::uint8_t> out;
        // Copies only w * 4 bytes of each row, so any padding between rows (stride beyond the
        // pixels) is dropped and rows come out packed.
        for (int y = 0; y < h; ++y) out.insert(out.end(), buf + y * stride, buf + y * stride + w * 4);
        return out;
    }

    // Reports a failed result or an undecodable PNG as a test failure; for a failed result it
    // returns an empty DecodedPng, so the caller's width and height checks fail too.
    static DecodedPng decoded(const Result<std::vector<std::uint8_t>>& result) {
        EXPECT_TRUE(result.ok()) << result.error().text();
        if (!result.ok()) return {};
        auto png = decode_png(*result);
        EXPECT_EQ(png.error, "");
        return png;
    }

private:
    // Shared by every test in the suite; inline static needs no definition outside the class.
    static inline std::unique_ptr<Pdfium> api_;
};

// Height is the clamped width times page height over page width, rounded. The width is first
// clamped to 16..8192, so 0 and 1 become 16 and 10000 becomes 8192. For example, text.pdf at 16
// gives 16 x 792 / 612 = 20.7, rounded to 21.
TEST_F(Renderer, SizeFollowsTheClampedWidthAndThePageAspect) {
    struct Case {
        const char* fixture;
        std::uint16_t page;
        std::uint32_t width;
        std::uint32_t png_width;
        std::uint32_t png_height;
    };
    const Case cases[] = {
        {"text.pdf", 0, 900, 900, 1165},    // 792 x 900 / 612 = 1164.7
        {"text.pdf", 0, 0, 16, 21},         // raised to 16: 20.7
        {"text.pdf", 0, 1, 16, 21},
        {"text.pdf", 0, 16, 16, 21},
        {"shapes.pdf", 1, 10000, 8192, 16}, // 5000 x 10 points, lowered to 8192: 16.4
        {"shapes.pdf", 1, 8192, 8192, 16},
        {"shapes.pdf", 0, 900, 900, 695},   // rotated Letter: 792 x 612
        {"shapes.pdf", 2, 900, 900, 1273},  // A4: 841.89 x 900 / 595.28 = 1272.85
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " page " + std::to_string(c.page) + " at " + std::to_string(c.width));
        const auto doc = open_fixture(c.fixture);
        const auto png = decoded(doc->render(c.page, c.width));
        EXPECT_EQ(png.width, c.png_width);
        EXPECT_EQ(png.height, c.png_height);
        // Colour type 6 is 8-bit RGBA; three chunks means all pixel data sits in a single IDAT
        // between the header and end chunks.
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.colour_type, 6);
        ASSERT_EQ(png.chunks.size(), 3u);
        EXPECT_EQ(png.chunks[1].type, "IDAT");
    }
}

// A page too long for the bitmap limit at the width asked gets the widest
// bitmap under it: one pixel wider would pass the limit.
TEST(BitmapSize, NarrowsAPageTooLongForTheLimitToTheWidestThatFits) {
    struct Case {
        float width_pt;
        float height_pt;
        std::uint32_t width;
        std::int32_t bitmap_width;
        std::int32_t bitmap_height;
        const char* why;
    };
    // Worked case: a 612 x 14,400 page at 2388 wide is 2388 x 14400 / 612 = 56188.2, so 56188 rows
    // and 2388 x 4 x 56188 = 536,707,776 bytes. At 2389 it would be 2389 x 4 x 56212 =
    // 537,161,872, which the one-wider check below expects to pass the limit.
    const Case cases[] = {
        {612, 792, 8192, 8192, 10601, "Letter at the widest width fits"},
        {612, 14400, 940, 940, 22118, "a long page at an ordinary width fits"},
        {612, 14400, 4896, 2388, 56188, "600 % of a 612 x 14,400 page: 4896 x 115,200 would be 2.1 GiB"},
        {612, 14400, 8192, 2388, 56188, "the same, asked wider still"},
        {10, 100000, 8192, 115, 1150000, "10 x 100,000 points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const BitmapSize size = bitmap_size_for(c.width_pt, c.height_pt, c.width);
        EXPECT_EQ(size.width, c.bitmap_width);
        EXPECT_EQ(size.height, c.bitmap_height);
        // Computed in 64 bits: 4896 x 4 x 115,200 is far beyond what 32 bits hold.
        EXPECT_LE(std::uint64_t(size.width) * 4 * std::uint64_t(size.height), MAX_BITMAP_BYTES);
        // Only when the width was narrowed: one pixel more, with its height recomputed, must pass
        // the limit, which proves the chosen width is the widest that fits. It is done in double
        // so the product cannot overflow.
        if (size.width < static_cast<std::int32_t>(c.width)) {
            const double wider = c.bitmap_width + 1;
            EXPECT_GT(wider * 4 * std::round(c.height_pt * wider / c.width_pt), double(MAX_BITMAP_BYTES));
        }
    }
    // Too long even at the smallest width: the size says so and the renderer refuses it.
    const BitmapSize endless = bitmap_size_for(10, 1e9F, 900);
    EXPECT_EQ(endless.width, 16);
    EXPECT_GT(std::uint64_t(endless.width) * 4 * std::uint64_t(endless.height), MAX_BITMAP_BYTES);
}

TEST_F(Renderer, SizeRoundsHalvesAwayFromZeroIn32BitFloats) {
    struct Case {
        const char* width_pt;
        const char* height_pt;
        std::uint32_t width;
        std::uint32_t png_height;
        const char* why;
    };
    const Case cases[] = {
        {"200", "101", 100, 51, "50.5 exactly: rounding half to even gives 50"},
        {"100.07", "571.9", 900, 5144, "5143.5 in 32-bit floats, 5143.49978 in 64-bit"},
        {"100.08", "251.59", 900, 2263, "2262.5 in 32-bit floats: half to even and 64-bit both give 2262"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width_pt) + " x " + c.height_pt + " at " + std::to_string(c.width) + ": " + c.why);
        // An empty content stream: only the page size matters here.
        const TestDocument doc(api(), one_page_pdf(c.width_pt, c.height_pt, ""));
        ASSERT_TRUE(doc.loaded());
        const auto png = decoded(doc.render(0, c.width));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.png_height);
    }
}

TEST_F(Renderer, ImageIsPdfiumsBitmapInRgbaOrderWithAdaptiveFilters) {
    // A red square over black text: catches a swapped channel as well as a wrong pixel.
    const auto doc = std::make_unique<TestDocument>(
        api(), one_page_pdf("612", "792",
                            "1 0 0 rg 100 500 200 200 re f "
                            "0 0 1 RG 4 w 72 100 m 540 300 l S"));
    ASSERT_TRUE(doc->loaded());
    // 306 pixels for 612 points is a scale of 0.5, so the page's 792 points become 396 rows.
    const auto png = decoded(doc->render(0, 306));
    ASSERT_EQ(png.width, 306u);
    ASSERT_EQ(png.height, 396u);
    EXPECT_TRUE(png.pixels == raw_bitmap(*doc, 0, 306, 396));
    // filter_bytes are the per-row PNG filter types; they must equal what expected_filters picks
    // for the same pixels and size.
    EXPECT_TRUE(png.filter_bytes == expected_filters(png.pixels, 306, 396));
    // The square's middle, (200, 600) in points at half scale: pure opaque red.
    const std::size_t at = (std::size_t{396 - 300} * 306 + 100) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(png.pixels.begin() + at, png.pixels.begin() + at + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));

    const auto text = open_fixture("text.pdf");
    const auto text_png = decoded(text->render(0, 612));
    EXPECT_TRUE(text_png.pixels == raw_bitmap(*text, 0, 612, 792));
    // Requires at least one dark byte, so a render that came out all white fails here even though
    // it would still match PDFium's own bitmap.
    EXPECT_TRUE(std::any_of(text_png.pixels.begin(), text_png.pixels.end(), [](std::uint8_t v) { return v < 128; }));
}

TEST_F(Renderer, BlankPageIsOpaqueWhite) {
    const auto doc = open_fixture("blank.pdf");
    const auto png = decoded(doc->render(0, 200));
    // 200 pixels wide gives 259 rows for this page; every byte, alpha included, must be 255.
    ASSERT_EQ(png.pixels.size(), std::size_t{200} * 259 * 4);
    EXPECT_TRUE(std::all_of(png.pixels.begin(), png.pixels.end(), [](std::uint8_t v) { return v == 255; }));
}

TEST_F(Renderer, DrawsFormFieldValues) {
    const auto doc = open_fixture("form.pdf");
    // A non-null form makes both this render and raw_bitmap draw the form fields on top of the
    // page.
    ASSERT_NE(doc->form(), nullptr);
    const auto png = decoded(doc->render(0, 612));
    ASSERT_EQ(png.width, 612u);
    EXPECT_TRUE(png.pixels == raw_bitmap(*doc, 0, 612, 792));
    // The field spans x 72..272, y 680..704 in points: its value shows there as ink.
    bool ink = false;
    // At 612 pixels for 612 points the scale is 1, so points y 680..704 become rows 88..112. Only
    // the first byte of each pixel is tested.
    for (std::uint32_t y = 792 - 704; y < 792 - 680; ++y) {
        for (std::uint32_t x = 72; x < 272; ++x) {
            ink = ink || png.pixels[(y * 612 + x) * 4] < 128;
        }
    }
    EXPECT_TRUE(ink);
}

TEST_F(Renderer, DrawsAnnotationAppearancesThatAreNotFormFields) {
    const auto doc = open_fixture("stamp.pdf");
    // With no form environment, the red square can come only from the page render, not from form
    // drawing.
    ASSERT_EQ(doc->form(), nullptr);
    const auto png = decoded(doc->render(0, 200));
    ASSERT_EQ(png.width, 200u);
    ASSERT_EQ(png.height, 200u);
    // The page is 200 pixels square at this width, so the annotation's 50..150 in points covers
    // rows and columns 50..150 on either axis; (60, 140) lies inside and (25, 25) outside.
    auto pixel = [&](std::size_t x, std::size_t y) {
        const std::size_t at = (y * 200 + x) * 4;
        return std::vector<std::uint8_t>(png.pixels.begin() + at, png.pixels.begin() + at + 4);
    };
    // The square annotation's appearance fills x, y 50..150; the page itself is empty.
    EXPECT_EQ(pixel(100, 100), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(60, 140), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(25, 25), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

// Text in a font the document names but does not embed, and that PDFium has
// no face of its own for, is drawn with a font of the system. (Once a CJK
// font is installed, PDFium's own folder search finds one for the Chinese
// page too; which font the substitution picks is the fontconfig test's.)
TEST_F(Renderer, DrawsTextInFontsTheDocumentDoesNotEmbed) {
    struct Case {
        std::uint16_t page;
        const char* text;
    };
    const Case cases[] = {
        {0, "Cyrillic in Arial,Bold, known through ToUnicode only"},
        {1, "Chinese in SimHei, Adobe-GB1"},
    };
    // Loaded once; both cases render pages of the same document.
    const auto doc = open_fixture("unembedded-fonts.pdf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto png = decoded(doc->render(c.page, 300));
        ASSERT_EQ(png.width, 300u);
        // Ink: dark pixels where the 36-point line lies (y 30..66 in points).
        std::size_t ink = 0;
        // At 300 pixels wide the loop takes the page as 100 units tall at scale 1, so rows 30..75
        // cover y 25..70 in points, a margin around the 30..66 line. More than 300 dark first
        // bytes means more than one full row of ink.
        for (std::size_t y = 100 - 70; y < 100 - 25; ++y) {
            for (std::size_t x = 0; x < 300; ++x) ink += png.pixels[(y * 300 + x) * 4] < 128 ? 1 : 0;
        }
        EXPECT_GT(ink, 300u) << "run scripts/setup: it installs the substitute fonts";
    }
}

// Each case must fail with kind Pdf, a text that starts with the prefix, and the cause after the
// prefix. For example, shapes.pdf page 1 is 5000 x 10 points, so at 16 pixels the height is 16 x
// 10 / 5000 = 0.032, which rounds to 0 and gives "16 x 0".
TEST_F(Renderer, FailuresAnswerTheirTextsAndLeaveTheDocumentUsable) {
    struct Case {
        const char* name;
        std::string pdf;
        std::uint16_t page;
        std::uint32_t width;
        const char* text_prefix;
        const char* cause;
    };
    const Case cases[] = {
        {"index equal to the page count", read_fixture("text.pdf"), 2, 900, "PDF error: page 2: ", "out of bounds"},
        {"index far beyond", read_fixture("text.pdf"), 65535, 900, "PDF error: page 65535: ", "out of bounds"},
        {"height rounds to 0", read_fixture("shapes.pdf"), 1, 16, "PDF error: render page 1: ", "16 x 0"},
        // 10 x 10^9 points: 16 x 1.6 * 10^9 pixels even at the smallest width, refused before PDFium is asked.
        {"too long even 16 pixels wide", one_page_pdf("10", "1000000000", ""), 0, 8192,
         "PDF error: render page 0: ", "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestDocument doc(api(), c.pdf);
        ASSERT_TRUE(doc.loaded());
        const auto result = doc.render(c.page, c.width);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), AppError::Kind::Pdf);
        const std::string text = result.error().text();
        // rfind(prefix, 0) == 0 is a starts-with test; the find begins after the prefix, so the
        // cause cannot match inside the prefix.
        EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << text;
        EXPECT_NE(text.find(c.cause, std::strlen(c.text_prefix)), std::string::npos) << text;
    }
    // After a failure the same document still renders.
    const auto doc = open_fixture("shapes.pdf");
    ASSERT_FALSE(doc->render(1, 16).ok());
    // The same page at 900 wide is 900 x 10 / 5000 = 1.8, which rounds to 2 rows.
    EXPECT_EQ(decoded(doc->render(1, 900)).height, 2u);
}

// A stand-in PDFium for what the real one never does: refuse a bitmap of an
// ordinary size, or hand back one laid out other than asked. It counts
// releases so that every path is seen to close what it opened.
namespace fake {
// refuse_bitmap makes bitmap creation return null; stride_shortfall lowers the reported stride
// below width x 4; format is what the bitmap reports; pages_open and bitmaps_open rise on load or
// create and fall on close or destroy, so zero after a render means every open was matched.
struct State {
    bool refuse_bitmap = false;
    int stride_shortfall = 0;
    int format = FPDFBitmap_BGRA;
    int pages_open = 0;
    int bitmaps_open = 0;
    std::vector<std::uint8_t> buffer;
    int width = 0;
    int height = 0;
};
// The lambdas capture nothing, so they reach this state as a global; each case resets it before
// rendering.
State state;
// Both handles only need to be non-null; the lambdas ignore which handle they are passed.
auto* const kPage = reinterpret_cast<FPDF_PAGE>(&state);
auto* const kBitmap = reinterpret_cast<FPDF_BITMAP>(&state.buffer);

Pdfium api() {
    Pdfium api;
    api.FPDF_GetPageCount = [](FPDF_DOCUMENT) { return 1; };
    api.FPDF_LoadPage = [](FPDF_DOCUMENT, int) { ++state.pages_open; return kPage; };
    api.FPDF_ClosePage = [](FPDF_PAGE) { --state.pages_open; };
    api.FPDF_GetPageWidthF = [](FPDF_PAGE) { return 612.0F; };
    api.FPDF_GetPageHeightF = [](FPDF_PAGE) { return 792.0F; };
    // Records w and h so the width, height and stride queries describe the last bitmap made, and
    // fills its w x 4 x h bytes with 0xFF.
    api.FPDFBitmap_CreateEx = [](int w, int h, int, void*, int) -> FPDF_BITMAP {
        if (state.refuse_bitmap) return nullptr;
        ++state.bitmaps_open;
        state.width = w;
        state.height = h;
        state.buffer.assign(std::size_t(w) * 4 * h, 0xFF);
        return kBitmap;
    };
    api.FPDFBitmap_FillRect = [](FPDF_BITMAP, int, int, int, int, FPDF_DWORD) { return 1; };
    api.FPDF_RenderPageBitmap = [](FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) {};
    api.FPDF_FFLDraw = [](FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) {};
    api.FPDFBitmap_GetWidth = [](FPDF_BITMAP) { return state.width; };
    api.FPDFBitmap_GetHeight = [](FPDF_BITMAP) { return state.height; };
    // A shortfall of 4 reports one pixel less than a row's bytes.
    api.FPDFBitmap_GetStride = [](FPDF_BITMAP) { return state.width * 4 - state.stride_shortfall; };
    api.FPDFBitmap_GetFormat = [](FPDF_BITMAP) { return state.format; };
    api.FPDFBitmap_GetBuffer = [](FPDF_BITMAP) -> void* { return state.buffer.data(); };
    api.FPDFBitmap_Destroy = [](FPDF_BITMAP) { --state.bitmaps_open; };
    return api;
}
}  // namespace fake

// Only a refused bitmap is a Pdf error; a short stride or another pixel format fails later in PNG
// encoding with kind Message. The as-asked case must yield a 100-wide PNG. In every case no page
// or bitmap may stay open.
TEST(RendererWithoutPdfium, RefusedOrOddBitmapsAnswerErrorsAndReleaseEverything) {
    struct Case {
        const char* name;
        bool refuse_bitmap;
        int stride_shortfall;
        int format;
        AppError::Kind kind;
        const char* text_prefix;
    };
    const Case cases[] = {
        {"bitmap refused", true, 0, FPDFBitmap_BGRA, AppError::Kind::Pdf, "PDF error: render page 0: "},
        {"stride shorter than a row", false, 4, FPDFBitmap_BGRA, AppError::Kind::Message, "PNG encoding failed: "},
        {"another pixel format", false, 0, 2, AppError::Kind::Message, "PNG encoding failed: "},
        {"as asked", false, 0, FPDFBitmap_BGRA, AppError::Kind::Message, nullptr},
    };
    const Pdfium api = fake::api();
    // Only a non-null handle: the fake page count ignores the document.
    auto* const doc = reinterpret_cast<FPDF_DOCUMENT>(&fake::state);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets all fields, so counts and the buffer from the previous case cannot carry over.
        fake::state = fake::State{};
        fake::state.refuse_bitmap = c.refuse_bitmap;
        fake::state.stride_shortfall = c.stride_shortfall;
        fake::state.format = c.format;
        // A null form handle, as for a document without forms.
        const auto result = render_page_png(api, doc, nullptr, 0, 100);
        if (c.text_prefix == nullptr) {
            ASSERT_TRUE(result.ok()) << result.error().text();
            EXPECT_EQ(decode_png(*result).width, 100u);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), c.kind);
            EXPECT_EQ(result.error().text().rfind(c.text_prefix, 0), 0u) << result.error().text();
        }
        EXPECT_EQ(fake::state.pages_open, 0);
        EXPECT_EQ(fake::state.bitmaps_open, 0);
    }
}

}  // namespace
}  // namespace korvelin::pdf
