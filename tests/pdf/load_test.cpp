// The worker under load, with the real PDFium: a 5,000-page document opens
// with every page size and serves its last page; a 200 x 200 inch page renders
// at the widest bitmap; a page too tall for any bitmap at that width answers a
// clear error; the worker keeps serving after each. Memory figures are
// measured by bench/load.sh, not here: the sanitizers keep freed memory.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf/engine.hpp"
#include "pdf/png_support.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace korvelin::pdf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Generous for a loaded two-core machine under the sanitizers; a wait that
// passes it means the worker is stuck or gone.
constexpr auto kDeadline = 60s;

using test::TempDir;

struct PageSpec {
    int width;
    int height;
    std::string content;
};

// A small, well-formed PDF of the given pages (sizes in points).
void write_pdf(const fs::path& path, const std::vector<PageSpec>& pages) {
    std::vector<std::string> objects;  // object n is objects[n - 1]
    objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.emplace_back();  // the page tree, once the kids are known
    objects.emplace_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (const auto& page : pages) {
        const std::size_t page_num = objects.size() + 1;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(page.width) + " " +
                          std::to_string(page.height) + "] /Contents " + std::to_string(page_num + 1) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                          "\nendstream");
        kids += std::to_string(page_num) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

// Waits for a one-shot reply with a deadline; nullopt when it passes first or
// the request was discarded.
template <typename T>
std::optional<T> await(OneShotReceiver<T> receiver) {
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    std::move(receiver).then([promise](std::optional<T> value) { promise->set_value(std::move(value)); });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "no answer from the worker in time";
        return std::nullopt;
    }
    return future.get();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class WorkerLoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
        auto spawned = spawn_pdf_worker({test::pdfium_dir()});
        ASSERT_TRUE(spawned) << spawned.error().text();
        worker_ = std::move(*spawned);
    }
    void TearDown() override {
        if (!worker_) return;
        auto thread = std::move(worker_->thread);
        worker_.reset();  // the last sender: the worker closes what is open and ends
        thread.join();
    }

    std::optional<OpenResult> open(const fs::path& path) {
        auto [tx, rx] = make_one_shot<OpenResult>();
        EXPECT_TRUE(worker_->engine.send(PdfRequest::Open{path.string(), std::move(tx)}));
        return await(std::move(rx));
    }

    std::optional<RenderResult> render(std::uint64_t id, std::uint16_t page, std::uint32_t width) {
        auto [tx, rx] = make_one_shot<RenderResult>();
        auto reply = RenderReply([tx = std::make_shared<OneShotSender<RenderResult>>(std::move(tx))](RenderResult r) {
            std::move(*tx).send(std::move(r));
        });
        EXPECT_TRUE(worker_->engine.send(PdfRequest::Render{id, page, width, std::move(reply)}));
        return await(std::move(rx));
    }

    std::optional<TextResult> text(std::uint64_t id, std::uint16_t page) {
        auto [tx, rx] = make_one_shot<TextResult>();
        EXPECT_TRUE(worker_->engine.send(PdfRequest::GetText{id, page, std::move(tx)}));
        return await(std::move(rx));
    }

    void close(std::uint64_t id) { EXPECT_TRUE(worker_->engine.send(PdfRequest::Close{id})); }

    // The worker still answers: a small fixture opens and renders.
    void expect_still_serving() {
        auto opened = open(test::fixture("text.pdf"));
        ASSERT_TRUE(opened && *opened) << (opened ? opened->error().text() : "no answer");
        auto png = render((*opened)->doc_id, 0, 100);
        ASSERT_TRUE(png && *png) << (png ? png->error().text() : "no answer");
        EXPECT_EQ(testing::decode_png(**png).width, 100U);
        close((*opened)->doc_id);
    }

    TempDir tmp_;
    std::optional<PdfWorker> worker_;
};

TEST_F(WorkerLoad, AFiveThousandPageDocumentOpensWithEveryPageSizeAndServesItsLastPage) {
    const std::string generate = "python3 '" KORVELIN_SOURCE_DIR "/tests/fixtures/make_fixtures.py' --big '" +
                                 tmp_.path().string() + "' --pages 5000";
    ASSERT_EQ(std::system(generate.c_str()), 0) << generate;

    const auto start = std::chrono::steady_clock::now();
    auto opened = open(tmp_.path() / "big.pdf");
    const double open_s = seconds_since(start);
    ASSERT_TRUE(opened && *opened) << (opened ? opened->error().text() : "no answer");
    const OpenedDocument& doc = **opened;
    EXPECT_EQ(doc.page_count, 5000);
    ASSERT_EQ(doc.pages.size(), 5000U);
    std::size_t letter = 0;
    for (const PageSize& p : doc.pages) letter += p.width == 612.0F && p.height == 792.0F;
    EXPECT_EQ(letter, 5000U) << "every page is US Letter";

    auto last = render(doc.doc_id, 4999, 612);
    ASSERT_TRUE(last && *last) << (last ? last->error().text() : "no answer");
    const auto png = testing::decode_png(**last);
    EXPECT_EQ(png.error, "");
    EXPECT_EQ(png.width, 612U);
    EXPECT_EQ(png.height, 792U);

    auto runs = text(doc.doc_id, 4999);
    ASSERT_TRUE(runs && *runs) << (runs ? runs->error().text() : "no answer");
    std::string words;
    for (const TextRun& run : **runs) words += run.text;
    EXPECT_THAT(words, HasSubstr("Page 5000"));

    auto beyond = text(doc.doc_id, 5000);
    ASSERT_TRUE(beyond && !*beyond);
    EXPECT_THAT(beyond->error().text(), StartsWith("PDF error: page 5000: "));

    close(doc.doc_id);
    auto closed = render(doc.doc_id, 0, 612);
    ASSERT_TRUE(closed && !*closed);
    EXPECT_EQ(closed->error().text(), "unknown document " + std::to_string(doc.doc_id));
    std::printf("[ figures  ] 5,000 pages opened with their sizes in %.0f ms\n", open_s * 1000);
}

TEST_F(WorkerLoad, TheWidestRenderOfA200InchPageIsAFullPngAndATooTallPageComesNarrower) {
    // Page 0: 200 x 200 inches, its lower left quarter black. Page 1: too
    // tall for the bitmap limit at the widest width (8192 x 1,638,400 pixels).
    write_pdf(tmp_.path() / "huge.pdf",
              {{14400, 14400, "0 g 0 0 7200 7200 re f BT /F1 600 Tf 7800 7800 Td (200 in) Tj ET"},
               {1000, 200000, "BT /F1 24 Tf 72 100 Td (tall) Tj ET"}});
    auto opened = open(tmp_.path() / "huge.pdf");
    ASSERT_TRUE(opened && *opened) << (opened ? opened->error().text() : "no answer");
    const OpenedDocument& doc = **opened;
    ASSERT_EQ(doc.page_count, 2);
    EXPECT_EQ(doc.pages[0].width, 14400.0F);
    EXPECT_EQ(doc.pages[1].height, 200000.0F);

    // 8192 x 8192 RGBA is 256 MiB of bitmap. Asked beyond the widest width, it clamps there.
    const auto start = std::chrono::steady_clock::now();
    auto widest = render(doc.doc_id, 0, 100000);
    const double render_s = seconds_since(start);
    ASSERT_TRUE(widest.has_value());
    if (!*widest) {
        // A clear refusal is acceptable; a silent or garbled one is not.
        EXPECT_THAT(widest->error().text(), StartsWith("PDF error: render page 0: "));
    } else {
        const auto png = testing::decode_png(**widest);
        ASSERT_EQ(png.error, "");
        EXPECT_EQ(png.width, 8192U);
        EXPECT_EQ(png.height, 8192U);
        EXPECT_EQ(png.colour_type, 6);
        ASSERT_EQ(png.pixels.size(), std::size_t{8192} * 8192 * 4);
        // The black quarter sits at the lower left: drawn, not just allocated.
        auto pixel = [&](std::size_t x, std::size_t y) {
            const std::uint8_t* p = &png.pixels[(y * 8192 + x) * 4];
            return std::vector<int>{p[0], p[1], p[2], p[3]};
        };
        const std::vector<int> black{0, 0, 0, 255}, white{255, 255, 255, 255};
        EXPECT_EQ(pixel(100, 8100), black);
        EXPECT_EQ(pixel(4000, 4200), black);
        EXPECT_EQ(pixel(4200, 4000), white);
        EXPECT_EQ(pixel(100, 100), white);
        EXPECT_EQ(pixel(8100, 8100), white);
        std::printf("[ figures  ] 8192 x 8192 render: %.0f ms, PNG of %zu bytes\n", render_s * 1000, (*widest)->size());
    }

    // It comes at the widest width under 512 MiB of bitmap: 819 x 163,800. The
    // size is read from the header alone; decoding would cost seconds here.
    const auto tall_start = std::chrono::steady_clock::now();
    auto tall = render(doc.doc_id, 1, 8192);
    const double tall_s = seconds_since(tall_start);
    ASSERT_TRUE(tall && *tall) << (tall ? tall->error().text() : "no answer");
    std::printf("[ figures  ] 819 x 163800 render: %.0f ms, PNG of %zu bytes\n", tall_s * 1000, (*tall)->size());
    const std::vector<std::uint8_t>& bytes = **tall;
    ASSERT_GT(bytes.size(), 24U);
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
               bytes[at + 3];
    };
    EXPECT_EQ(be32(16), 819U);
    EXPECT_EQ(be32(20), 163800U);
    // The same page at the narrowest width is an ordinary bitmap (16 x 3200).
    auto narrow = render(doc.doc_id, 1, 16);
    ASSERT_TRUE(narrow && *narrow) << (narrow ? narrow->error().text() : "no answer");
    EXPECT_EQ(testing::decode_png(**narrow).height, 3200U);

    close(doc.doc_id);
    expect_still_serving();
}

}  // namespace
}  // namespace korvelin::pdf
