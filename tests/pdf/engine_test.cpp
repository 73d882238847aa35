// The worker with the real PDFium staged in the build tree and the committed
// fixtures; the channel and the one-shot reply on their own.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pdf/engine.hpp"
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

using test::fixture;

// ---- one-shot reply --------------------------------------------------------

TEST(OneShot, ContinuationGetsTheValueWhicheverSideComesFirst) {
    {
        auto [tx, rx] = make_one_shot<int>();
        std::move(tx).send(7);
        std::optional<int> got;
        std::move(rx).then([&](std::optional<int> v) { got = v; });
        EXPECT_EQ(got, 7);
    }
    {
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
    std::optional<std::string> got = "untouched";
    std::move(rx).then([&](std::optional<std::string> v) {
        ++calls;
        got = std::move(v);
    });
    { auto dropped = std::move(tx); }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, std::nullopt);

    auto [tx2, rx2] = make_one_shot<std::string>();
    std::thread([tx = std::move(tx2)]() mutable { auto dropped = std::move(tx); }).join();
    EXPECT_EQ(std::move(rx2).wait(), std::nullopt);
}

TEST(OneShot, ContinuationRunsOnTheThreadThatCompletesIt) {
    auto [tx, rx] = make_one_shot<int>();
    std::thread::id ran_on;
    std::move(rx).then([&](std::optional<int>) { ran_on = std::this_thread::get_id(); });
    std::thread sender([tx = std::move(tx)]() mutable { std::move(tx).send(1); });
    const auto sender_id = sender.get_id();
    sender.join();
    EXPECT_EQ(ran_on, sender_id);
}

TEST(OneShot, ValueForAGoneReceiverIsReleased) {
    auto [tx, rx] = make_one_shot<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    { auto gone = std::move(rx); }
    std::move(tx).send(payload);
    EXPECT_EQ(payload.use_count(), 1);
}

// ---- channel ---------------------------------------------------------------

TEST(PdfChannel, SendAfterTheReceiverIsGoneFailsAndLeavesTheRequest) {
    auto channel = std::make_unique<PdfChannel>(make_pdf_channel());
    PdfEngine engine = channel->engine;
    channel.reset();  // the receiver goes, as when the worker ends

    std::string answer;
    PdfRequest request(PdfRequest::Render{1, 0, 900, RenderReply([&](RenderResult r) { answer = r.error().text(); })});
    ASSERT_FALSE(engine.send(std::move(request)));
    auto& render = std::get<PdfRequest::Render>(request.value);
    ASSERT_TRUE(render.reply);
    std::move(render.reply)(worker_not_running());
    EXPECT_EQ(answer, "PDF worker is not running");

    for (int kind = 0; kind < 3; ++kind) {
        std::optional<std::string> text;
        auto done = [&](auto result) { text = result.error().text(); };
        if (kind == 0) request_open(engine, fixture("text.pdf").string(), done);
        if (kind == 1) request_text(engine, 1, 0, done);
        if (kind == 2) request_links(engine, 1, 0, done);
        EXPECT_EQ(text, "PDF worker is not running") << kind;
    }
    request_close(engine, 1);  // no answer, no failure
}

TEST(PdfChannel, QueuedRequestsAreAnsweredClosedWhenTheLastSenderGoes) {
    auto channel = std::make_unique<PdfChannel>(make_pdf_channel());
    PdfReceiver receiver = std::move(channel->receiver);
    std::vector<std::string> answers;
    bool render_called = false;
    {
        PdfEngine engine = std::move(channel->engine);
        channel.reset();
        request_open(engine, fixture("text.pdf").string(), [&](OpenResult r) { answers.push_back(r.error().text()); });
        request_text(engine, 1, 0, [&](TextResult r) { answers.push_back(r.error().text()); });
        engine.send(PdfRequest::Render{1, 0, 100, RenderReply([&](RenderResult) { render_called = true; })});
    }
    EXPECT_TRUE(answers.empty());
    pdf_worker_loop(std::move(receiver), {test::pdfium_dir()});
    EXPECT_EQ(answers, (std::vector<std::string>{"PDF worker is not running", "PDF worker is not running"}));
    EXPECT_FALSE(render_called);
}

// ---- worker ----------------------------------------------------------------

class WorkerTest : public ::testing::Test {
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
        worker_.reset();  // the last sender: the worker ends in order
        thread.join();
    }

    const PdfEngine& engine() { return worker_->engine; }

    OpenResult open(const std::filesystem::path& path) {
        auto [tx, rx] = make_one_shot<OpenResult>();
        EXPECT_TRUE(engine().send(PdfRequest::Open{path.string(), std::move(tx)}));
        return *std::move(rx).wait();
    }
    std::uint64_t open_ok(const char* name) {
        auto r = open(fixture(name));
        EXPECT_TRUE(r) << r.error().text();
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
        auto [tx, rx] = make_one_shot<RenderResult>();
        auto reply = std::make_shared<OneShotSender<RenderResult>>(std::move(tx));
        EXPECT_TRUE(engine().send(
            PdfRequest::Render{id, page, width, RenderReply([reply](RenderResult r) { std::move(*reply).send(std::move(r)); })}));
        return *std::move(rx).wait();
    }
    void close(std::uint64_t id) { EXPECT_TRUE(engine().send(PdfRequest::Close{id})); }

    std::optional<PdfWorker> worker_;
};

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
    const Case cases[] = {
        {dir + "/missing.pdf", "PDF error: failed to open " + dir + "/missing.pdf: No such file or directory (os error 2)"},
        {dir + "/not-a-pdf.pdf", "PDF error: failed to open " + dir + "/not-a-pdf.pdf: not a PDF file or corrupted"},
        {dir + "/encrypted.pdf",
         "PDF error: failed to open " + dir + "/encrypted.pdf: the document is protected by a password"},
        {dir, "PDF error: failed to open " + dir + ": not a PDF file or corrupted"},  // reads of a folder fail
        {dir + std::string("/text.pdf\0.txt", 13), "PDF error: failed to open " + dir +
                                                       std::string("/text.pdf\0.txt", 13) +
                                                       ": the path holds a zero byte"},
    };
    for (const auto& c : cases) {
        auto r = open(c.path);
        ASSERT_FALSE(r) << c.path;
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
    EXPECT_EQ(shapes->pages[0].width, 792.0f);  // rotated by 90 degrees
    EXPECT_EQ(shapes->pages[0].height, 612.0f);
    EXPECT_EQ(shapes->pages[1].width, 5000.0f);
    EXPECT_EQ(shapes->pages[1].height, 10.0f);
    EXPECT_EQ(shapes->pages[2].width, 595.28f);
    EXPECT_EQ(shapes->pages[2].height, 841.89f);

    auto many = open(fixture("many.pdf"));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->page_count, 120);
    EXPECT_EQ(many->pages.size(), 120u);
}

TEST_F(WorkerTest, PageRequestErrors) {
    const auto id = open_ok("text.pdf");
    auto past_end = text(id, 2);
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error().kind(), AppError::Kind::Pdf);
    EXPECT_EQ(past_end.error().text().rfind("PDF error: page 2: ", 0), 0u) << past_end.error().text();
    EXPECT_EQ(links(id, 2).error().text(), past_end.error().text());
    EXPECT_EQ(links(id, 65535).error().text().rfind("PDF error: page 65535: ", 0), 0u);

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
    EXPECT_GT(hello.y, 45);
    EXPECT_LT(hello.y, 72);
    EXPECT_GT(hello.width, 100);
    EXPECT_GT(hello.height, 10);
    EXPECT_LT(hello.y + hello.height, 80);
    EXPECT_GT((*runs)[1].y, 180);

    auto blank = text(id, 1);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
}

TEST_F(WorkerTest, LinksOfAPage) {
    const auto id = open_ok("links.pdf");
    // Notes between the links are skipped; the order is the annotations' order.
    auto first = links(id, 0);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].uri, "https://example.com/a?b=1");
    EXPECT_FALSE((*first)[0].page);
    EXPECT_EQ((*first)[0].x, 72.0f);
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
    EXPECT_EQ((*second)[2].uri, "file:///etc/passwd");

    auto none = links(id, 2);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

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
    EXPECT_EQ(text(id, 0).error().text(), "unknown document " + std::to_string(id));
}

TEST_F(WorkerTest, ServesOnAThreadNamedPdfWorker) {
    auto [tx, rx] = make_one_shot<OpenResult>();
    std::string name;
    std::atomic<bool> done{false};
    std::move(rx).then([&](std::optional<OpenResult>) {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        done = true;
    });
    ASSERT_TRUE(engine().send(PdfRequest::Open{fixture("blank.pdf").string(), std::move(tx)}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done);
    EXPECT_EQ(name, "pdf-worker");
}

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
    request_links(engine(), 1, 5, [&](LinksResult r) {
        found = std::move(r);
        ++answered;
    });
    request_close(engine(), 1);
    // The close is served after the three answers; a text request behind it proves they all came.
    EXPECT_EQ(text(1, 0).error().text(), "unknown document 1");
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
