// Which queued request the worker takes next once the view has said which
// page images it still waits for: the queue on its own, and a worker that
// renders a burst of jumps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pdf/engine.hpp"
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

// Renders that note their page and their answer when called.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint16_t, std::string>> got;  // page, "ok" or the error's text

    RenderReply reply(std::uint16_t page) {
        return RenderReply([this, page](RenderResult result) {
            std::lock_guard lock(mutex);
            got.emplace_back(page, result ? std::string("ok") : result.error().text());
            changed.notify_all();
        });
    }
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return got.size() >= count; });
    }
};

PdfRequest render(std::uint64_t doc, std::uint16_t page, Answers& answers) {
    return PdfRequest::Render{doc, page, 100, answers.reply(page)};
}

// What a taken request is, for comparing orders: "render 1:5", "text 1:0", "close 2".
struct Describe {
    std::string operator()(const PdfRequest::Render& r) const {
        return "render " + std::to_string(r.doc_id) + ":" + std::to_string(r.page_index);
    }
    std::string operator()(const PdfRequest::GetText& r) const {
        return "text " + std::to_string(r.doc_id) + ":" + std::to_string(r.page_index);
    }
    std::string operator()(const PdfRequest::Close& r) const { return "close " + std::to_string(r.doc_id); }
    template <typename Other>
    std::string operator()(const Other&) const {
        return "other";
    }
};

std::string describe(const PdfRequest& request) { return std::visit(Describe{}, request.value); }

std::vector<std::string> take(PdfReceiver& receiver, std::size_t count) {
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < count; ++i) taken.push_back(describe(*receiver.receive()));
    return taken;
}

PdfRequest text(std::uint64_t doc, std::uint16_t page) {
    auto [tx, rx] = make_one_shot<TextResult>();
    return PdfRequest::GetText{doc, page, std::move(tx)};
}

TEST(RenderOrder, WantedRendersGoFirstButNeverPastAnEarlierRequestOfAnotherKind) {
    auto [engine, receiver] = make_pdf_channel();
    Answers answers;
    ASSERT_TRUE(engine.send(render(1, 5, answers)));
    ASSERT_TRUE(engine.send(text(1, 5)));
    ASSERT_TRUE(engine.send(render(1, 2, answers)));
    ASSERT_TRUE(engine.send(render(2, 7, answers)));  // a document the view said nothing of
    ASSERT_TRUE(engine.send(render(1, 1, answers)));
    ASSERT_TRUE(engine.send(render(2, 3, answers)));
    ASSERT_TRUE(engine.send(PdfRequest::Close{2}));
    ASSERT_TRUE(engine.send(render(1, 4, answers)));
    ASSERT_TRUE(engine.want_pages(1, {1, 2, 4}));

    EXPECT_EQ(take(receiver, 7), (std::vector<std::string>{"text 1:5", "render 2:7", "render 1:1", "render 2:3",
                                                           "render 1:2", "close 2", "render 1:4"}));

    // Page 5 left the view: it waits undrawn until it is wanted again...
    ASSERT_TRUE(engine.send(text(1, 0)));
    EXPECT_EQ(take(receiver, 1), (std::vector<std::string>{"text 1:0"}));
    ASSERT_TRUE(engine.want_pages(1, {5}));
    EXPECT_EQ(take(receiver, 1), (std::vector<std::string>{"render 1:5"}));

    // ...or its document is closed, when the worker answers it as unknown.
    ASSERT_TRUE(engine.send(render(1, 6, answers)));
    ASSERT_TRUE(engine.send(render(1, 8, answers)));
    ASSERT_TRUE(engine.send(PdfRequest::Close{1}));
    EXPECT_EQ(take(receiver, 3), (std::vector<std::string>{"close 1", "render 1:6", "render 1:8"}));
    EXPECT_TRUE(answers.got.empty());
}

TEST(RenderOrder, TheOldestUnwantedRendersBeyondTheLimitAreAnsweredUndrawn) {
    auto [engine, receiver] = make_pdf_channel();
    Answers answers;
    ASSERT_TRUE(engine.want_pages(1, {0}));
    const std::uint16_t extra = 3;
    for (std::uint16_t page = 1; page <= MAX_UNWANTED_RENDERS + extra; ++page) {
        ASSERT_TRUE(engine.send(render(1, page, answers)));
    }
    ASSERT_TRUE(engine.send(render(1, 0, answers)));
    EXPECT_EQ(take(receiver, 1), (std::vector<std::string>{"render 1:0"}));
    EXPECT_EQ(answers.got, (std::vector<std::pair<std::uint16_t, std::string>>{
                               {1, "page 1: the image is no longer wanted"},
                               {2, "page 2: the image is no longer wanted"},
                               {3, "page 3: the image is no longer wanted"},
                           }));
    // The newer ones still wait for their pages.
    ASSERT_TRUE(engine.want_pages(1, {4, static_cast<std::uint16_t>(MAX_UNWANTED_RENDERS + extra)}));
    EXPECT_EQ(take(receiver, 2), (std::vector<std::string>{
                                     "render 1:4", "render 1:" + std::to_string(MAX_UNWANTED_RENDERS + extra)}));
}

TEST(RenderOrder, WantedPagesReachNoWorkerThatIsGone) {
    EXPECT_FALSE(PdfEngine().want_pages(1, {0}));
    auto [engine, receiver] = make_pdf_channel();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(engine.want_pages(1, {0}));
}

// The page's requests during five quick jumps through the page field: each
// jump builds the page landed on and one on each side, asks their images in
// page order and names them, landed page first.
TEST(RenderOrder, ABurstOfJumpsDrawsOnlyTheLastJumpsPagesLandedPageFirst) {
    if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
    auto [engine, receiver] = make_pdf_channel();
    auto [open_tx, open_rx] = make_one_shot<OpenResult>();
    ASSERT_TRUE(engine.send(PdfRequest::Open{test::fixture("many.pdf").string(), std::move(open_tx)}));
    const std::uint64_t doc = 1;  // a fresh worker's first document
    Answers answers;
    std::size_t sent = 0;
    for (std::uint16_t landed : {14, 34, 74, 109, 89}) {
        for (std::uint16_t page = landed - 1; page <= landed + 1; ++page, ++sent) {
            ASSERT_TRUE(engine.send(render(doc, page, answers)));
        }
        ASSERT_TRUE(engine.want_pages(doc, {landed, static_cast<std::uint16_t>(landed + 1),
                                            static_cast<std::uint16_t>(landed - 1)}));
    }

    std::thread worker(pdf_worker_loop, std::move(receiver), std::vector{test::pdfium_dir()}, FileChanged{}, FileOpening{});
    auto opened = std::move(open_rx).wait();
    ASSERT_TRUE(opened && *opened) << (opened ? opened->error().text() : "no answer");
    ASSERT_EQ((*opened)->doc_id, doc);
    answers.wait_for(3);
    {
        std::lock_guard lock(answers.mutex);
        EXPECT_EQ(answers.got, (std::vector<std::pair<std::uint16_t, std::string>>{{89, "ok"}, {90, "ok"}, {88, "ok"}}));
    }

    // The pages passed on the way were never drawn: after the close each is
    // answered as a page of an unknown document.
    ASSERT_TRUE(engine.send(PdfRequest::Close{doc}));
    answers.wait_for(sent);
    {
        auto idle = std::move(engine);
    }
    worker.join();
    ASSERT_EQ(answers.got.size(), sent);
    for (std::size_t i = 3; i < sent; ++i) EXPECT_EQ(answers.got[i].second, "unknown document 1") << i;
}

}  // namespace
}  // namespace korvelin::pdf
