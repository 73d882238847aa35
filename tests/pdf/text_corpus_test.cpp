// The text runs of every page of the real-world corpus (../shared/corpus
// beside the repository) against the rectangle-by-rectangle method, where
// PDFium answers each rectangle's text itself. Split into shards so that each
// stays well within the test time limit; skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf/pdfium.hpp"
#include "pdf/text_links.hpp"
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

namespace fs = std::filesystem;

constexpr int SHARDS = 8;

fs::path corpus_dir() { return fs::path(KORVELIN_SOURCE_DIR) / ".." / "shared" / "corpus"; }

// The reference: every rectangle's text asked of PDFium with two bounded-text
// calls, the rectangle count read again before each rectangle.
std::vector<TextRun> reference_runs(const Pdfium& api, FPDF_TEXTPAGE text_page, const PageFrame& frame) {
    std::vector<TextRun> runs;
    const int chars = api.FPDFText_CountChars(text_page);
    for (int r = 0; r < api.FPDFText_CountRects(text_page, 0, chars); ++r) {
        double left = 0, top = 0, right = 0, bottom = 0;
        if (!api.FPDFText_GetRect(text_page, r, &left, &top, &right, &bottom)) break;
        FS_RECTF rect{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                      static_cast<float>(bottom)};
        if (rect.left > rect.right) std::swap(rect.left, rect.right);
        if (rect.bottom > rect.top) std::swap(rect.bottom, rect.top);
        if (auto run = build_text_run(api, text_page, rect, frame)) runs.push_back(std::move(*run));
    }
    return runs;
}

// Equal texts and bit-identical boxes (a NaN equals the same NaN).
bool same(const TextRun& a, const TextRun& b) {
    return a.text == b.text && std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
           std::bit_cast<std::uint32_t>(a.width) == std::bit_cast<std::uint32_t>(b.width) &&
           std::bit_cast<std::uint32_t>(a.height) == std::bit_cast<std::uint32_t>(b.height);
}

int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
    const auto* bytes = static_cast<const std::string*>(param);
    if (position > bytes->size() || size > bytes->size() - position) return 0;
    std::memcpy(buffer, bytes->data() + position, size);
    return 1;
}

// Compares every page of one file; returns the number of pages compared.
int compare_file(const Pdfium& api, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FPDF_FILEACCESS access{static_cast<unsigned long>(bytes.size()), read_block, &bytes};
    DocumentHandle doc(api, api.FPDF_LoadCustomDocument(&access, nullptr));
    if (!doc) return 0;
    const int pages = api.FPDF_GetPageCount(doc.get());
    int compared = 0;
    for (int p = 0; p < pages; ++p) {
        PageHandle page(api, api.FPDF_LoadPage(doc.get(), p));
        if (!page) break;
        const PageFrame frame = page_frame(api, page.get());
        TextPageHandle text_page(api, api.FPDFText_LoadPage(page.get()));
        if (!text_page) continue;
        const auto expected = reference_runs(api, text_page.get(), frame);
        const auto got = page_text_runs(api, text_page.get(), frame);
        ++compared;
        const std::string where = path.filename().string() + " page " + std::to_string(p + 1);
        if (got.size() != expected.size()) {
            ADD_FAILURE() << where << ": " << got.size() << " runs, expected " << expected.size();
        }
        for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
            if (!same(got[i], expected[i])) {
                ADD_FAILURE() << where << " run " << i << ": \"" << got[i].text << "\" at " << got[i].x << ","
                              << got[i].y << ", expected \"" << expected[i].text << "\" at " << expected[i].x << ","
                              << expected[i].y;
                break;
            }
        }
    }
    return compared;
}

class CorpusText : public ::testing::TestWithParam<int> {};

TEST_P(CorpusText, RunsMatchTheRectangleByRectangleMethod) {
    if (!fs::is_directory(corpus_dir())) GTEST_SKIP() << "no corpus at " << corpus_dir();
    ASSERT_TRUE(test::pdfium_staged()) << "PDFium is not staged in " << test::pdfium_dir();
    auto api = bind_pdfium({test::pdfium_dir()});
    ASSERT_TRUE(api) << api.error().text();

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus_dir())) {
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    int pages = 0;
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < files.size(); i += SHARDS) {
        pages += compare_file(*api, files[i]);
    }
    EXPECT_GT(pages, 0) << "no page of this shard could be compared";
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusText, ::testing::Range(0, SHARDS));

// The same comparison on a fixture that has what the corpus lacks: a glyph
// over most of the page, and characters beyond the Basic Multilingual Plane
// (which PDFium keeps as two characters, one per surrogate).
TEST(FixtureText, RunsMatchTheRectangleByRectangleMethod) {
    if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
    auto api = bind_pdfium({test::pdfium_dir()});
    ASSERT_TRUE(api) << api.error().text();
    EXPECT_EQ(compare_file(*api, test::fixture("text-odd.pdf")), 1);
}

}  // namespace
}  // namespace korvelin::pdf
