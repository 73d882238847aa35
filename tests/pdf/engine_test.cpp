// The worker with the real PDFium staged in the build tree and the committed
// fixtures; the channel and the one-shot reply on their own.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "pdf/engine.hpp"
#include "pdf/pdfium.hpp"
#include "pdf/png_support.hpp"  // tests/pdf
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

using test::fixture;

// ---- one-shot reply --------------------------------------------------------

TEST(OneShot, ContinuationGetsTheValueWhicheverSideComesFirst) {
    {
        // The value is sent first, so `then` finds it already stored and runs the continuation at
        // once, inside the call.
        auto [tx, rx] = make_one_shot<int>();
        std::move(tx).send(7);
        std::optional<int> got;
        std::move(rx).then([&](std::optional<int> v) { got = v; });
        EXPECT_EQ(got, 7);
    }
    {
        // The continuation is attached first, so nothing runs until `send`, which then runs it
        // before returning.
        auto [tx, rx] = make_one_shot<int>();
        std::optional<int> got;
        std::move(rx).then([&](std::optional<int> v) { got = v; });
        EXPECT_FALSE(got);
        std::move(tx).send(8);
        EXPECT_EQ(got, 8);
    }
}

TEST(OneShot, DroppedSenderEndsTheWaitAsClosed) {
    auto [tx, rx] = make_one_shot<std::string>();
    int calls = 0;
    // This starts as a non-empty value so the check below proves that the continuation overwrote
    // it with nullopt.
    std::optional<std::string> got = "untouched";
    std::move(rx).then([&](std::optional<std::string> v) {
        ++calls;
        got = std::move(v);
    });
    { auto dropped = std::move(tx); }
    // Dropping the sender without a send completes the receiver exactly once, with nullopt.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, std::nullopt);

    auto [tx2, rx2] = make_one_shot<std::string>();
    // The sender is dropped on another thread and joined before `wait`, so the blocking wait finds
    // the slot already closed and returns nullopt.
    std::thread([tx = std::move(tx2)]() mutable { auto dropped = std::move(tx); }).join();
    EXPECT_EQ(std::move(rx2).wait(), std::nullopt);
}

// The continuation is not handed to any other thread: it runs on whichever thread calls `send`.
TEST(OneShot, ContinuationRunsOnTheThreadThatCompletesIt) {
    auto [tx, rx] = make_one_shot<int>();
    std::thread::id ran_on;
    std::move(rx).then([&](std::optional<int>) { ran_on = std::this_thread::get_id(); });
    std::thread sender([tx = std::move(tx)]() mutable { std::move(tx).send(1); });
    // The id is read before `join`, because a joined `std::thread` no longer reports the id it ran
    // under.
    const auto sender_id = sender.get_id();
    sender.join();
    EXPECT_EQ(ran_on, sender_id);
}

TEST(OneShot, ValueForAGoneReceiverIsReleased) {
    auto [tx, rx] = make_one_shot<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    { auto gone = std::move(rx); }
    std::move(tx).send(payload);
    // A use count of 1 leaves the local `payload` as the only owner, so the copy sent to the gone
    // receiver was destroyed, not kept.
    EXPECT_EQ(payload.use_count(), 1);
}

// ---- channel ---------------------------------------------------------------

TEST(PdfChannel, SendAfterTheReceiverIsGoneFailsAndLeavesTheRequest) {
    // The channel is held by a unique_ptr so `reset` can destroy the receiver while the copied
    // engine stays in use.
    auto channel = std::make_unique<PdfChannel>(make_pdf_channel());
    PdfEngine engine = channel->engine;
    channel.reset();  // the receiver goes, as when the worker ends

    std::string answer;
    PdfRequest request(PdfRequest::Render{1, 0, 900, RenderReply([&](RenderResult r) { answer = r.error().text(); })});
    // A failed `send` returns false and leaves the request with the caller, whose reply is still
    // set and can be answered by hand.
    ASSERT_FALSE(engine.send(std::move(request)));
    auto& render = std::get<PdfRequest::Render>(request.value);
    ASSERT_TRUE(render.reply);
    std::move(render.reply)(worker_not_running());
    EXPECT_EQ(answer, "PDF worker is not running");

    // Each helper that takes a callback answers it with the not-running error before returning
    // when its send fails; the check follows the call directly.
    for (int kind = 0; kind < 3; ++kind) {
        std::optional<std::string> text;
        auto done = [&](auto result) { text = result.error().text(); };
        if (kind == 0) request_open(engine, fixture("text.pdf").string(), done);
        if (kind == 1) request_text(engine, 1, 0, done);
        if (kind == 2) request_links(engine, 1, 0, done);
        EXPECT_EQ(text, "PDF worker is not running") << kind;
    }
    // Close carries no reply, so a failed close has nothing to report.
    request_close(engine, 1);  // no answer, no failure
}

// Requests still queued when the last engine goes are drained by the worker loop. Those with a
// one-shot reply are answered not-running, and the Render callback is never called.
TEST(PdfChannel, QueuedRequestsAreAnsweredClosedWhenTheLastSenderGoes) {
    auto channel = std::make_unique<PdfChannel>(make_pdf_channel());
    // The receiver is moved out before the channel is reset, so the queue outlives the channel
    // object.
    PdfReceiver receiver = std::move(channel->receiver);
    std::vector<std::string> answers;
    bool render_called = false;
    {
        // This block holds the only engine, so leaving it drops the last sender.
        PdfEngine engine = std::move(channel->engine);
        channel.reset();
        request_open(engine, fixture("text.pdf").string(), [&](OpenResult r) { answers.push_back(r.error().text()); });
        request_text(engine, 1, 0, [&](TextResult r) { answers.push_back(r.error().text()); });
        engine.send(PdfRequest::Render{1, 0, 100, RenderReply([&](RenderResult) { render_called = true; })});
    }
    // Nothing is answered yet, because no loop has read the queue.
    EXPECT_TRUE(answers.empty());
    // The loop runs on this thread and returns here because no sender is left. It answers the
    // queued requests on the way.
    pdf_worker_loop(std::move(receiver), {test::pdfium_dir()});
    EXPECT_EQ(answers, (std::vector<std::string>{"PDF worker is not running", "PDF worker is not running"}));
    EXPECT_FALSE(render_called);
}

// ---- worker ----------------------------------------------------------------

class WorkerTest : public ::testing::Test {
protected:
    // Each test gets a fresh worker, so document ids start again from one.
    void SetUp() override {
        if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
        auto spawned = spawn_pdf_worker({test::pdfium_dir()});
        ASSERT_TRUE(spawned) << spawned.error().text();
        worker_ = std::move(*spawned);
    }
    // The thread is taken out first, then the worker is dropped so the last sender goes, and only
    // then is the thread joined. A join before the reset would wait on a loop that still has a
    // sender.
    void TearDown() override {
        if (!worker_) return;
        auto thread = std::move(worker_->thread);
        worker_.reset();  // the last sender: the worker ends in order
        thread.join();
    }

    const PdfEngine& engine() { return worker_->engine; }

    // Each helper sends one request with a fresh one-shot and blocks on it. The dereference
    // expects the worker to answer rather than drop the sender.
    OpenResult open(const std::filesystem::path& path) {
        auto [tx, rx] = make_one_shot<OpenResult>();
        EXPECT_TRUE(engine().send(PdfRequest::Open{path.string(), std::move(tx)}));
        return *std::move(rx).wait();
    }
    std::uint64_t open_ok(const char* name) {
        auto r = open(fixture(name));
        EXPECT_TRUE(r) << r.error().text();
        // A failed open gives 0, an id no successful open hands out because ids count from one.
        return r ? r->doc_id : 0;
    }
    TextResult text(std::uint64_t id, std::uint16_t page) {
        auto [tx, rx] = make_one_shot<TextResult>();
        EXPECT_TRUE(engine().send(PdfRequest::GetText{id, page, std::move(tx)}));
        return *std::move(rx).wait();
    }
    LinksResult links(std::uint64_t id, std::uint16_t page) {
        auto [tx, rx] = make_one_shot<LinksResult>();
        EXPECT_TRUE(engine().send(PdfRequest::GetLinks{id, page, std::move(tx)}));
        return *std::move(rx).wait();
    }
    // Sends a Render and waits for its callback.
    RenderResult render(std::uint64_t id, std::uint16_t page, std::uint32_t width) {
        // Render takes a plain callback rather than a sender. The callback forwards its result
        // into a one-shot, so the test can block on it the same way as the other helpers.
        auto [tx, rx] = make_one_shot<RenderResult>();
        auto reply = std::make_shared<OneShotSender<RenderResult>>(std::move(tx));
        EXPECT_TRUE(engine().send(
            PdfRequest::Render{id, page, width, RenderReply([reply](RenderResult r) { std::move(*reply).send(std::move(r)); })}));
        return *std::move(rx).wait();
    }
    // Close has no reply; its effect shows only in later requests.
    void close(std::uint64_t id) { EXPECT_TRUE(engine().send(PdfRequest::Close{id})); }

    std::optional<PdfWorker> worker_;
};

// Ids count up from one per worker, and failed opens use none. A closed id is not reused, so
// blank.pdf gets 3 after 1 was closed.
TEST_F(WorkerTest, IdsCountFromOneAndAFailedOpenUsesNone) {
    EXPECT_EQ(open_ok("text.pdf"), 1u);
    EXPECT_FALSE(open(fixture("missing.pdf")));
    EXPECT_FALSE(open(fixture("not-a-pdf.pdf")));
    EXPECT_EQ(open_ok("text.pdf"), 2u);
    close(1);
    EXPECT_EQ(text(1, 0).error().text(), "unknown document 1");
    // The other document of the same path still works; a closed id is not handed out again.
    EXPECT_TRUE(text(2, 0));
    EXPECT_EQ(open_ok("blank.pdf"), 3u);
    // Closing an id a second time and closing one never issued are both ignored, and document 2
    // keeps working.
    close(1);
    close(99);
    EXPECT_TRUE(text(2, 0));
}

TEST_F(WorkerTest, OpenFailuresNameThePathAndTheCause) {
    struct Case {
        std::string path;
        std::string text;
    };
    const std::string dir = test::fixtures_dir().string();
    // Each message has the form "PDF error: failed to open <path>: <cause>". The zero-byte path is
    // built with an explicit length of 13 so the zero byte and ".txt" stay in it and in the
    // expected message.
    const Case cases[] = {
        {dir + "/missing.pdf", "PDF error: failed to open " + dir + "/missing.pdf: No such file or directory (os error 2)"},
        {dir + "/not-a-pdf.pdf", "PDF error: failed to open " + dir + "/not-a-pdf.pdf: not a PDF file or corrupted"},
        {dir + "/encrypted.pdf",
         "PDF error: failed to open " + dir + "/encrypted.pdf: the document is protected by a password"},
        {dir, "PDF error: failed to open " + dir + ": it is a folder, not a file"},
        {dir + std::string("/text.pdf\0.txt", 13), "PDF error: failed to open " + dir +
                                                       std::string("/text.pdf\0.txt", 13) +
                                                       ": the path holds a zero byte"},
    };
    for (const auto& c : cases) {
        auto r = open(c.path);
        ASSERT_FALSE(r) << c.path;
        // Every open failure has kind Pdf, unlike the plain messages that unknown document ids
        // get.
        EXPECT_EQ(r.error().kind(), AppError::Kind::Pdf);
        EXPECT_EQ(r.error().text(), c.text);
    }
}

TEST_F(WorkerTest, OpenListsEveryPageSize) {
    auto text_doc = open(fixture("text.pdf"));
    ASSERT_TRUE(text_doc);
    EXPECT_EQ(text_doc->page_count, 2);
    ASSERT_EQ(text_doc->pages.size(), 2u);
    EXPECT_EQ(text_doc->pages[0].width, 612.0f);
    EXPECT_EQ(text_doc->pages[0].height, 792.0f);

    auto shapes = open(fixture("shapes.pdf"));
    ASSERT_TRUE(shapes);
    ASSERT_EQ(shapes->page_count, 3);
    // On a page turned by 90 degrees, open reports width and height swapped, so sizes are as the
    // page is shown.
    EXPECT_EQ(shapes->pages[0].width, 792.0f);  // rotated by 90 degrees
    EXPECT_EQ(shapes->pages[0].height, 612.0f);
    EXPECT_EQ(shapes->pages[1].width, 5000.0f);
    EXPECT_EQ(shapes->pages[1].height, 10.0f);
    EXPECT_EQ(shapes->pages[2].width, 595.28f);
    EXPECT_EQ(shapes->pages[2].height, 841.89f);

    auto many = open(fixture("many.pdf"));
    ASSERT_TRUE(many);
    // The size list has one entry per page even for 120 pages.
    EXPECT_EQ(many->page_count, 120);
    EXPECT_EQ(many->pages.size(), 120u);
}

// A page that cannot be loaded keeps its place with the size of the page
// before it; asking it for anything answers its error, and the pages after
// it read as usual.
TEST_F(WorkerTest, APageThatCannotBeLoadedKeepsItsPlace) {
    auto opened = open(fixture("broken-page.pdf"));
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_EQ(opened->page_count, 3);
    ASSERT_EQ(opened->pages.size(), 3u);
    // Page 1 cannot be loaded, so it takes page 0's size of 500 by 700. Page 2 keeps its own 612
    // by 792.
    const std::pair<float, float> expected[] = {{500, 700}, {500, 700}, {612, 792}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(opened->pages[i].width, expected[i].first) << "page " << i;
        EXPECT_EQ(opened->pages[i].height, expected[i].second) << "page " << i;
    }
    const auto id = opened->doc_id;
    // Render, text and links of page 1 all fail with the same error, which names the page index.
    for (const std::string& error :
         {render(id, 1, 300).error().text(), text(id, 1).error().text(), links(id, 1).error().text()})
        EXPECT_EQ(error, "PDF error: page 1: PDFium could not load the page");
    auto third = text(id, 2);
    ASSERT_TRUE(third) << third.error().text();
    ASSERT_EQ(third->size(), 1u);
    EXPECT_EQ((*third)[0].text, "Third page");
    EXPECT_TRUE(render(id, 2, 300));
}

// Open reads the sizes without loading the pages; on every page of the
// corpus that loads they equal the loaded page's own size.
TEST_F(WorkerTest, OpenSizesAreTheLoadedPagesSizesAcrossTheCorpus) {
    // The corpus is looked for beside the test tree; without it the test skips instead of failing.
    const auto corpus = test::fixtures_dir().parent_path().parent_path().parent_path() / "../shared/corpus";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    // The worker binds PDFium before it answers; binding here at the same
    // time would initialise the library twice at once.
    ASSERT_TRUE(open(fixture("text.pdf")));
    // The library is bound here only after an open has been answered, so the worker has already
    // bound it.
    auto api = bind_pdfium({test::pdfium_dir()});
    ASSERT_TRUE(api) << api.error().text();
    std::size_t files = 0, pages = 0;
    for (const auto& item : std::filesystem::directory_iterator(corpus)) {
        if (item.path().extension() != ".pdf") continue;
        auto opened = open(item.path());
        // Files the worker refuses to open are skipped, not counted as failures.
        if (!opened) continue;
        ++files;
        // PDFium is called here only while the worker waits for its next
        // request, never at the same time.
        std::ifstream in(item.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // The file is read into memory and handed to PDFium through a custom file access whose
        // callback copies the requested range.
        FPDF_FILEACCESS access{bytes.size(),
                               [](void* param, unsigned long at, unsigned char* out, unsigned long size) {
                                   const auto& b = *static_cast<std::string*>(param);
                                   // Comparing `size` with what remains after `at` avoids
                                   // computing `at + size`, which could wrap around; a read past
                                   // the end returns 0.
                                   if (at > b.size() || size > b.size() - at) return 0;
                                   std::memcpy(out, b.data() + at, size);
                                   return 1;
                               },
                               &bytes};
        DocumentHandle doc(*api, api->FPDF_LoadCustomDocument(&access, nullptr));
        ASSERT_TRUE(doc) << item.path();
        // The page count is cast to 16 bits, the width of the page numbers the worker takes.
        ASSERT_EQ(opened->pages.size(), static_cast<std::uint16_t>(api->FPDF_GetPageCount(doc.get())));
        for (std::size_t i = 0; i < opened->pages.size(); ++i) {
            PageHandle page(*api, api->FPDF_LoadPage(doc.get(), static_cast<int>(i)));
            // Pages PDFium cannot load are skipped, so only loadable pages are compared.
            if (!page) continue;
            ++pages;
            // The comparison is exact: open's sizes must be the very float values that the loaded
            // page reports.
            EXPECT_EQ(opened->pages[i].width, api->FPDF_GetPageWidthF(page.get())) << item.path() << " page " << i;
            EXPECT_EQ(opened->pages[i].height, api->FPDF_GetPageHeightF(page.get())) << item.path() << " page " << i;
        }
        close(opened->doc_id);
    }
    // More checked pages than files shows that the loop compared more than one page per file on
    // average.
    EXPECT_GT(pages, files);
}

TEST_F(WorkerTest, PageRequestErrors) {
    const auto id = open_ok("text.pdf");
    auto past_end = text(id, 2);
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error().kind(), AppError::Kind::Pdf);
    // `rfind(prefix, 0) == 0` checks only that the message starts with the prefix; the cause after
    // it is not fixed.
    EXPECT_EQ(past_end.error().text().rfind("PDF error: page 2: ", 0), 0u) << past_end.error().text();
    EXPECT_EQ(links(id, 2).error().text(), past_end.error().text());
    // The largest 16-bit page number is reported as out of range, with the number as given.
    EXPECT_EQ(links(id, 65535).error().text().rfind("PDF error: page 65535: ", 0), 0u);

    // Id 0 and the largest id are as unknown as 42, and all three requests answer with a plain
    // message.
    for (std::uint64_t unknown : {std::uint64_t{42}, std::uint64_t{0}, ~std::uint64_t{0}}) {
        const std::string expected = "unknown document " + std::to_string(unknown);
        EXPECT_EQ(text(unknown, 0).error(), AppError::message(expected));
        EXPECT_EQ(links(unknown, 0).error(), AppError::message(expected));
        EXPECT_EQ(render(unknown, 0, 900).error(), AppError::message(expected));
    }
}

TEST_F(WorkerTest, TextRunsOfAPage) {
    const auto id = open_ok("text.pdf");
    auto runs = text(id, 0);
    ASSERT_TRUE(runs) << runs.error().text();
    std::vector<std::string> texts;
    for (const auto& run : *runs) texts.push_back(run.text);
    ASSERT_EQ(texts, (std::vector<std::string>{"Hello world", "Second line of text"}));
    const TextRun& hello = (*runs)[0];
    // Set at x 72 with its baseline 72 points below the top, in 24-point type.
    EXPECT_NEAR(hello.x, 72, 2);
    // So y is the top of the run's box, measured down from the page's top edge: above the baseline
    // at 72 and below 45, with the box ending before 80.
    EXPECT_GT(hello.y, 45);
    EXPECT_LT(hello.y, 72);
    EXPECT_GT(hello.width, 100);
    EXPECT_GT(hello.height, 10);
    EXPECT_LT(hello.y + hello.height, 80);
    EXPECT_GT((*runs)[1].y, 180);

    auto blank = text(id, 1);
    ASSERT_TRUE(blank);
    // A page without text gives an empty list, not an error.
    EXPECT_TRUE(blank->empty());
}

TEST_F(WorkerTest, LinksOfAPage) {
    const auto id = open_ok("links.pdf");
    // Notes between the links are skipped; the order is the annotations' order.
    auto first = links(id, 0);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].uri, "https://example.com/a?b=1");
    // Each link has either a URI or a target page; the first has only a URI and the second only a
    // page.
    EXPECT_FALSE((*first)[0].page);
    EXPECT_EQ((*first)[0].x, 72.0f);
    // Link boxes use the same top-down page space as the text runs: x and y are the top-left
    // corner, in points.
    EXPECT_EQ((*first)[0].y, 68.0f);
    EXPECT_EQ((*first)[0].width, 200.0f);
    EXPECT_EQ((*first)[0].height, 24.0f);
    EXPECT_EQ((*first)[1].page, 2);
    EXPECT_FALSE((*first)[1].uri);

    // Launch, no target, a NUL inside the URI and a URI that is not UTF-8 all drop out.
    auto second = links(id, 1);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 3u);
    EXPECT_EQ((*second)[0].page, 3);
    EXPECT_EQ((*second)[1].uri, "mailto:someone@example.com");
    EXPECT_EQ((*second)[1].x, 100.0f);  // stored with its corners swapped
    EXPECT_EQ((*second)[1].y, 232.0f);
    EXPECT_EQ((*second)[1].width, 200.0f);
    EXPECT_EQ((*second)[1].height, 20.0f);
    // A file URI is kept; this page only drops the kinds that the comment above lists.
    EXPECT_EQ((*second)[2].uri, "file:///etc/passwd");

    auto none = links(id, 2);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// A rendered page read as ink: dark pixels are text, saturated blue the box
// each fixture draws under its link. Boxes are in points, `scale` pixels each.
struct InkPage {
    testing::DecodedPng png;
    float scale = 0;

    std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const {
        // Pixels are 4 bytes each, row by row, and the fourth byte is ignored. The index is
        // computed in size_t so large images do not overflow 32 bits.
        const auto* p = &png.pixels[(static_cast<std::size_t>(y) * png.width + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // A pixel counts as text ink when all three channels are below 128.
    static bool dark(std::array<std::uint8_t, 3> c) { return c[0] < 128 && c[1] < 128 && c[2] < 128; }
    static bool blue(std::array<std::uint8_t, 3> c) { return c[0] < 64 && c[1] < 64 && c[2] > 192; }
    // Whether pixel (x, y) lies in the box, grown by `slack` points.
    bool inside(std::uint32_t x, std::uint32_t y, float bx, float by, float bw, float bh, float slack) const {
        // The pixel's centre is turned into points, so pixel 143 at scale 2 sits at point 71.75.
        const float px = (static_cast<float>(x) + 0.5f) / scale, py = (static_cast<float>(y) + 0.5f) / scale;
        return px >= bx - slack && px <= bx + bw + slack && py >= by - slack && py <= by + bh + slack;
    }
};

// Every run's box holds ink, and nearly all of the page's text ink lies in
// some run's box; the link's box holds all of the blue box drawn under it and
// is mostly filled by it.
void expect_boxes_over_ink(const InkPage& page, const std::vector<TextRun>& runs, const std::vector<PageLink>& links,
                           const std::string& where) {
    ASSERT_FALSE(runs.empty()) << where;
    std::vector<long> run_ink(runs.size(), 0);
    // `ink` counts dark pixels and `covered` those inside at least one run's box; `blue` and
    // `blue_inside` do the same for the link boxes.
    long ink = 0, covered = 0, blue = 0, blue_inside = 0;
    for (std::uint32_t y = 0; y < page.png.height; ++y) {
        for (std::uint32_t x = 0; x < page.png.width; ++x) {
            const auto c = page.at(x, y);
            if (InkPage::dark(c)) {
                ++ink;
                bool any = false;
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    const TextRun& r = runs[i];
                    // A pixel inside several run boxes counts for each of them but is covered only
                    // once.
                    if (!page.inside(x, y, r.x, r.y, r.width, r.height, 1)) continue;
                    ++run_ink[i];
                    any = true;
                }
                covered += any ? 1 : 0;
            } else if (InkPage::blue(c)) {
                ++blue;
                for (const PageLink& l : links) {
                    if (page.inside(x, y, l.x, l.y, l.width, l.height, 0.5f)) {
                        ++blue_inside;
                        break;
                    }
                }
            }
        }
    }
    ASSERT_GT(ink, 0) << where;
    // At least 98% of the dark pixels must fall in some run box grown by one point.
    EXPECT_GE(static_cast<double>(covered) / static_cast<double>(ink), 0.98) << where << ": ink outside the runs";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Box area in pixels: a run of 100 by 12 points at scale 2 is 4800 pixels, so it needs
        // more than 240 dark pixels.
        const double area = static_cast<double>(runs[i].width) * runs[i].height * page.scale * page.scale;
        EXPECT_GT(static_cast<double>(run_ink[i]), 0.05 * area) << where << ": no ink under \"" << runs[i].text << '"';
    }
    if (links.empty()) return;
    ASSERT_GT(blue, 0) << where;
    // Every blue pixel must lie in a link box grown by half a point.
    EXPECT_EQ(blue_inside, blue) << where << ": the drawn link lies outside its box";
    double link_area = 0;
    for (const PageLink& l : links) link_area += static_cast<double>(l.width) * l.height * page.scale * page.scale;
    // The blue must also fill more than 90% of the boxes' area, so a box much larger than its
    // drawing fails.
    EXPECT_GT(static_cast<double>(blue), 0.9 * link_area) << where << ": the link's box is larger than its drawing";
}

TEST_F(WorkerTest, TextAndLinkBoxesLieOverWhatTheTurnedOrMovedPageShows) {
    struct Case {
        const char* file;
        std::uint16_t page;
        int rotation;
    };
    // Page n of turned.pdf is turned n times 90 degrees, and every text run on it must report that
    // turn. offset.pdf moves the page's boxes without turning it.
    const Case cases[] = {{"turned.pdf", 0, 0},   {"turned.pdf", 1, 90}, {"turned.pdf", 2, 180},
                          {"turned.pdf", 3, 270}, {"offset.pdf", 0, 0},  {"offset.pdf", 1, 0}};
    for (const Case& c : cases) {
        const std::string where = std::string(c.file) + " page " + std::to_string(c.page);
        auto opened = open(fixture(c.file));
        ASSERT_TRUE(opened) << opened.error().text();
        const PageSize size = opened->pages[c.page];
        auto runs = text(opened->doc_id, c.page);
        auto page_links = links(opened->doc_id, c.page);
        ASSERT_TRUE(runs && page_links) << where;
        std::vector<std::string> texts;
        for (const TextRun& r : *runs) {
            texts.push_back(r.text);
            EXPECT_EQ(r.rotation, c.rotation) << where << " \"" << r.text << '"';
        }
        // In the order PDFium reads the page, which depends on the turn.
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, (std::vector<std::string>{"Alpha line of the turned page", "Bravo line of the turned page",
                                                   "Charlie line of the turned page"}))
            << where;
        ASSERT_EQ(page_links->size(), 1u) << where;
        // The width asked for is twice the page width in points, about 2 pixels per point.
        const std::uint32_t width = static_cast<std::uint32_t>(size.width * 2);
        InkPage ink{testing::decode_png(*render(opened->doc_id, c.page, width)), 0};
        ASSERT_EQ(ink.png.error, "") << where;
        // The scale comes from the width the PNG really has, not the width asked for.
        ink.scale = static_cast<float>(ink.png.width) / size.width;
        expect_boxes_over_ink(ink, *runs, *page_links, where);
        close(opened->doc_id);
    }
}

TEST_F(WorkerTest, LinkBoxesOfTheFourTurns) {
    // The link's rectangle is (72, 580) to (192, 600) on a Letter page in PDF space.
    const PageLink expected[] = {{72, 192, 120, 20, {}, {}},
                                 {580, 72, 20, 120, {}, {}},
                                 {420, 580, 120, 20, {}, {}},
                                 {192, 420, 20, 120, {}, {}}};
    const auto id = open_ok("turned.pdf");
    for (std::uint16_t turn = 0; turn < 4; ++turn) {
        auto got = links(id, turn);
        ASSERT_TRUE(got && got->size() == 1u);
        const PageLink& l = got->front();
        EXPECT_EQ((std::array{l.x, l.y, l.width, l.height}),
                  (std::array{expected[turn].x, expected[turn].y, expected[turn].width, expected[turn].height}))
            << "/Rotate " << turn * 90;
        // All four links target the same page, reported as 4.
        EXPECT_EQ(l.page, 4);
    }
    // Moved boxes: the MediaBox from (100, 200), and a CropBox from (41.76, 41.76).
    const auto offset = open_ok("offset.pdf");
    auto moved = links(offset, 0);
    ASSERT_TRUE(moved && moved->size() == 1u);
    // With the MediaBox starting at (100, 200), the box moves with it, so x and y equal those of
    // an unmoved page: 72 and 192.
    EXPECT_EQ((std::array{moved->front().x, moved->front().y}), (std::array{72.0f, 192.0f}));
    auto cropped = links(offset, 1);
    ASSERT_TRUE(cropped && cropped->size() == 1u);
    // The CropBox offset is subtracted from x, and y is measured down from the crop's top edge at
    // 750.24, so it is 750.24 - 600 = 150.24.
    EXPECT_FLOAT_EQ(cropped->front().x, 72 - 41.76f);
    EXPECT_FLOAT_EQ(cropped->front().y, 750.24f - 600);
}

// Requests are served in the order sent: two renders queued before the Close get PNGs, and a
// render after it gets unknown document.
TEST_F(WorkerTest, RenderAfterCloseIsAnUnknownDocument) {
    const auto id = open_ok("text.pdf");
    // Two renders queued before the Close are both served.
    auto [tx1, rx1] = make_one_shot<RenderResult>();
    auto [tx2, rx2] = make_one_shot<RenderResult>();
    for (auto* tx : {&tx1, &tx2}) {
        auto reply = std::make_shared<OneShotSender<RenderResult>>(std::move(*tx));
        ASSERT_TRUE(engine().send(PdfRequest::Render{
            id, 0, 200, RenderReply([reply](RenderResult r) { std::move(*reply).send(std::move(r)); })}));
    }
    close(id);
    for (auto* rx : {&rx1, &rx2}) {
        auto png = *std::move(*rx).wait();
        ASSERT_TRUE(png) << png.error().text();
        ASSERT_GT(png->size(), 8u);
        // The second byte of a PNG signature is 'P', and more than 8 bytes means there is data
        // after the signature.
        EXPECT_EQ((*png)[1], 'P');
    }
    EXPECT_EQ(render(id, 0, 200).error().text(), "unknown document " + std::to_string(id));
}

TEST_F(WorkerTest, DocumentsWithAFormOpenRenderAndClose) {
    const auto id = open_ok("form.pdf");
    auto runs = text(id, 0);
    ASSERT_TRUE(runs);
    auto png = render(id, 0, 300);
    ASSERT_TRUE(png) << png.error().text();
    close(id);
    // After Close, a document with a form answers like any other closed id.
    EXPECT_EQ(text(id, 0).error().text(), "unknown document " + std::to_string(id));
}

TEST_F(WorkerTest, ServesOnAThreadNamedPdfWorker) {
    auto [tx, rx] = make_one_shot<OpenResult>();
    std::string name;
    std::atomic<bool> done{false};
    // The continuation runs on the thread that answers, so the name read here is the worker
    // thread's.
    std::move(rx).then([&](std::optional<OpenResult>) {
        // The buffer is zeroed and sized with room to spare, so the name copied out always ends in
        // a zero byte.
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        done = true;
    });
    ASSERT_TRUE(engine().send(PdfRequest::Open{fixture("blank.pdf").string(), std::move(tx)}));
    // `done` is atomic because the worker thread sets it; the test polls it every 5 ms for up to
    // 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done);
    EXPECT_EQ(name, "pdf-worker");
}

// The three helpers queue their requests without blocking; their callbacks run on the worker
// thread as each request is served.
TEST_F(WorkerTest, HelpersDeliverTheWorkersAnswer) {
    std::atomic<int> answered{0};
    std::optional<OpenResult> opened;
    request_open(engine(), fixture("text.pdf").string(), [&](OpenResult r) {
        opened = std::move(r);
        ++answered;
    });
    std::optional<TextResult> runs;
    request_text(engine(), 1, 0, [&](TextResult r) {
        runs = std::move(r);
        ++answered;
    });
    std::optional<LinksResult> found;
    // Page 5 is past text.pdf's two pages, so this answer is a page error.
    request_links(engine(), 1, 5, [&](LinksResult r) {
        found = std::move(r);
        ++answered;
    });
    request_close(engine(), 1);
    // The close is served after the three answers; a text request behind it proves they all came.
    EXPECT_EQ(text(1, 0).error().text(), "unknown document 1");
    // `answered` is atomic because the callbacks increment it on the worker thread.
    ASSERT_EQ(answered, 3);
    ASSERT_TRUE(*opened);
    EXPECT_EQ((*opened)->doc_id, 1u);
    ASSERT_TRUE(*runs);
    EXPECT_EQ((*runs)->size(), 2u);
    ASSERT_FALSE(*found);
    EXPECT_EQ(found->error().text().rfind("PDF error: page 5: ", 0), 0u);
}

}  // namespace
}  // namespace korvelin::pdf
