// The page scheme end to end: a page URL through the handler, the real
// worker and renderer, to the answer the web view gets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "pdf/protocol.hpp"

namespace korvelin::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// This is the header list carried by every 400 and 500 answer.
const Headers kTextHeaders = {{"Content-Type", "text/plain"}};

struct Request {
    Arrival<shell::SchemeResponse> response;
    // Whether the answer was already there when the handler returned.
    bool answered_at_once = false;

    // On timeout this records a failure and returns a default response, so the checks that follow
    // fail on its fields.
    shell::SchemeResponse get() const {
        auto r = response.wait();
        if (!r) {
            ADD_FAILURE() << "no answer in time";
            return {};
        }
        return *r;
    }
};

// The responder's lambda holds a copy of request.response, and request.response.ready() later sees
// what it set. ready() is read right after handle_page_request returns, which tells answers given
// during the call apart from answers that come later from the worker.
Request load(Harness& h, std::string url) {
    Request request;
    shell::SchemeResponder responder(
        [arrival = request.response](shell::SchemeResponse r) mutable { arrival.set(std::move(r)); });
    pdf::handle_page_request(h.app(), shell::SchemeRequest{std::move(url)}, std::move(responder));
    request.answered_at_once = request.response.ready();
    return request;
}

std::string body_text(const shell::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// A PNG begins with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type. The
// width is therefore the big-endian value in bytes 16–19; for example, 00 00 01 2C gives 300.
// Anything under 24 bytes gives 0.
std::uint32_t png_width(const std::vector<std::uint8_t>& png) {
    if (png.size() < 24) return 0;
    return (std::uint32_t{png[16]} << 24) | (std::uint32_t{png[17]} << 16) | (std::uint32_t{png[18]} << 8) | png[19];
}

class PageScheme : public ::testing::Test {
protected:
    // Every test here first opens text.pdf, which the URLs reach as document 1 with pages 0 and 1.
    void SetUp() override {
        Answer opened = h_.invoke("open_document", R"({"path":)" + quoted(fixture("text.pdf").string()) + "}");
        ASSERT_TRUE(opened.ok) << opened.json;
    }
    static std::string quoted(std::string_view text) {
        std::string out;
        // Writes text as a JSON string literal, so quotes or backslashes in a path cannot break
        // the argument object.
        json::write_string(out, text);
        return out;
    }
    Harness h_;
};

TEST_F(PageScheme, RendersTheAskedWidth) {
    // The second URL has another host, a doubled slash, an extra piece and a query where "a" comes
    // first. Its first w= piece, "+0200", decides, so the width is 200.
    for (std::string url : {"korvelin://localhost/1/0?w=300", "korvelin://other-host//1/1/x?a&w=+0200&w=9"}) {
        SCOPED_TRACE(url);
        shell::SchemeResponse r = load(h_, url).get();
        ASSERT_EQ(r.status, 200) << body_text(r);
        EXPECT_EQ(r.headers, (Headers{{"Content-Type", "image/png"}, {"Cache-Control", "public, max-age=3600"}}));
        ASSERT_GE(r.body.size(), 8u);
        // Bytes 1–3 of the PNG signature are the letters PNG.
        EXPECT_EQ(std::string(r.body.begin() + 1, r.body.begin() + 4), "PNG");
        EXPECT_EQ(png_width(r.body), url.find("w=300") != std::string::npos ? 300u : 200u);
    }
}

TEST_F(PageScheme, ErrorsAnswer500WithTheErrorText) {
    shell::SchemeResponse unknown = load(h_, "korvelin://localhost/42/0?w=300").get();
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(unknown.headers, kTextHeaders);
    EXPECT_EQ(body_text(unknown), "unknown document 42");

    // text.pdf has pages 0 and 1, so page 2 fails inside the worker and comes back as a 500
    // carrying the PDF error text.
    shell::SchemeResponse beyond = load(h_, "korvelin://localhost/1/2?w=300").get();
    EXPECT_EQ(beyond.status, 500);
    EXPECT_EQ(beyond.headers, kTextHeaders);
    EXPECT_EQ(body_text(beyond).rfind("PDF error: page 2: ", 0), 0u) << body_text(beyond);

    ASSERT_EQ(h_.invoke("close_document", R"({"docId":1})"), ok("null"));
    // A closed id stays unknown; the answer is not served from a cache.
    EXPECT_EQ(body_text(load(h_, "korvelin://localhost/1/0?w=300").get()), "unknown document 1");
}

TEST_F(PageScheme, MalformedUrlAnswers400AtOnce) {
    for (std::string url : {"korvelin://localhost/1/0", "korvelin://localhost/1/65536?w=300",
                            "korvelin://localhost/1/0?w=abc&w=300"}) {
        SCOPED_TRACE(url);
        // Each URL fails to parse: it has no width, a page above 65535, or a first w= that is not
        // a number. The 400 is sent before handle_page_request returns.
        Request request = load(h_, url);
        EXPECT_TRUE(request.answered_at_once);
        shell::SchemeResponse r = request.get();
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.headers, kTextHeaders);
        EXPECT_EQ(body_text(r), "malformed korvelin:// URL");
    }
}

TEST(PageSchemeWithoutWorker, Answers500AtOnce) {
    // With no worker, the send fails at once, so the 500 comes during the call.
    Harness h(Worker::Gone);
    Request request = load(h, "korvelin://localhost/1/0?w=300");
    EXPECT_TRUE(request.answered_at_once);
    shell::SchemeResponse r = request.get();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers, kTextHeaders);
    EXPECT_EQ(body_text(r), "PDF worker is not running");
}

TEST(PageSchemeWithoutWorker, DiscardedRenderIsNeverAnswered) {
    // Manual lets the test take the queued request off the worker's queue itself.
    Harness h(Worker::Manual);
    Request request = load(h, "korvelin://localhost/1/0?w=300");
    EXPECT_FALSE(request.answered_at_once);
    std::optional<pdf::PdfRequest> queued = h.receiver()->receive();
    ASSERT_TRUE(queued.has_value());
    const auto& render = std::get<pdf::PdfRequest::Render>(queued->value);
    EXPECT_EQ(render.doc_id, 1u);
    EXPECT_EQ(render.page_index, 0u);
    EXPECT_EQ(render.width, 300u);
    // Dropping the taken request destroys its reply unsent, and resetting the receiver ends the
    // worker side. The responder is never called, not even with a 500.
    queued.reset();
    h.receiver().reset();
    EXPECT_FALSE(request.response.ready());
}

}  // namespace
}  // namespace korvelin::testing
