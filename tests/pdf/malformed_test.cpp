// Malformed PDFs made from the fixtures by our own mutator: every request is
// answered with a value or an error text, the worker keeps running, and the
// next good request works.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pdf/engine.hpp"
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

namespace fs = std::filesystem;

// Builds a corpus of damaged PDFs from three fixtures and from small hand-written skeletons,
// writes each into a per-process temporary directory, and drives every file through the worker's
// open, render, text, links and close requests. read_file supplies a fixture's bytes, the test
// mutates them, write stores the result and exercise replays the requests against it. Each reply
// comes back through a callback that fulfils a promise, and await blocks on its future. TearDown
// drops the engine before it joins the worker thread and then removes the directory.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Waits with a deadline: a request that is never answered fails the test
// instead of hanging it.
template <typename T>
T await(std::future<T>& f, const std::string& what) {
    // After a missed deadline the run aborts rather than returning, because f.get() on a future
    // that is never fulfilled would block forever; ADD_FAILURE first records which request went
    // unanswered.
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer for " << what;
        std::abort();
    }
    return f.get();
}

class MalformedPdfs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
        auto worker = spawn_pdf_worker({test::pdfium_dir()});
        ASSERT_TRUE(worker);
        engine_.emplace(worker->engine);
        thread_ = std::move(worker->thread);
        // The process id in the name keeps parallel runs of the binary from writing into or
        // removing each other's directory.
        dir_ = fs::temp_directory_path() / ("korvelin-malformed-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        engine_.reset();
        if (thread_.joinable()) thread_.join();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    OpenResult open(const fs::path& p) {
        std::promise<OpenResult> done;
        auto f = done.get_future();
        request_open(*engine_, p.string(), [&done](OpenResult r) { done.set_value(std::move(r)); });
        return await(f, "open " + p.string());
    }

    // Every kind of request on the first pages; each must be answered.
    void exercise(const fs::path& p) {
        auto opened = open(p);
        // A failed open must still carry a non-empty error text; with no document there is nothing
        // further to ask.
        if (!opened) {
            EXPECT_FALSE(opened.error().text().empty()) << p;
            return;
        }
        const auto doc = opened->doc_id;
        // The cap of two keeps a huge claimed count, such as count.pdf's 2,000,000,000, from
        // driving thousands of requests; a one-page file gives pages = 1, so pages 0 and 1 are
        // asked for.
        const std::uint16_t pages = std::min<std::uint16_t>(opened->page_count, 2);
        // Asking one page past the end checks that an out-of-range page also gets a reply.
        for (std::uint16_t i = 0; i <= pages; ++i) {  // one past the end too
            std::promise<RenderResult> rendered;
            auto rf = rendered.get_future();
            ASSERT_TRUE(engine_->send(PdfRequest::Render{
                doc, i, 48, RenderReply([&rendered](RenderResult r) { rendered.set_value(std::move(r)); })}));
            auto png = await(rf, "render " + p.string());
            // Either outcome is accepted; only a failure without any text counts against the case.
            if (!png) {
                EXPECT_FALSE(png.error().text().empty());
            }

            std::promise<TextResult> text;
            auto tf = text.get_future();
            request_text(*engine_, doc, i, [&text](TextResult r) { text.set_value(std::move(r)); });
            (void)await(tf, "text " + p.string());

            std::promise<LinksResult> links;
            auto lf = links.get_future();
            request_links(*engine_, doc, i, [&links](LinksResult r) { links.set_value(std::move(r)); });
            (void)await(lf, "links " + p.string());
        }
        // Close has no reply, so nothing waits on it.
        request_close(*engine_, doc);
    }

    fs::path write(const std::string& name, const std::string& bytes) {
        auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    std::optional<PdfEngine> engine_;
    std::thread thread_;
    fs::path dir_;
};

// Each search restarts after the inserted text, so a replacement that contains from is not matched
// again: "<<" with "<" replaced by "<< /A " becomes "<< /A << /A " and the loop ends.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A one-page skeleton whose page tree is filled in by the caller.
std::string skeleton(const std::string& pages_object, const std::string& extra = "") {
    // No cross-reference table is written: the catalog, the caller's object 2 and page object 3
    // appear in sequence, with extra objects placed before the trailer.
    return "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" + pages_object +
           "\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n" + extra +
           "trailer << /Root 1 0 R >>\n%%EOF\n";
}

TEST_F(MalformedPdfs, EveryRequestIsAnsweredAndTheWorkerSurvives) {
    std::vector<fs::path> cases;
    // A fixed seed makes the flipped bytes identical on every run, so a failing case can be
    // reproduced.
    std::mt19937 rng(20261215);
    for (const char* name : {"text.pdf", "links.pdf", "form.pdf"}) {
        const std::string good = read_file(test::fixture(name));
        ASSERT_FALSE(good.empty()) << name;
        // Truncations at many offsets, dense near both ends.
        for (int i = 1; i <= 12; ++i) {
            // Head cuts keep the first 9 to 108 bytes, tail cuts drop 11 to 132 bytes, and middle
            // cuts keep i/13 of the file: i = 6 on a 1,300-byte file keeps 600 bytes.
            cases.push_back(write(std::string("cut-head-") + std::to_string(i) + name, good.substr(0, i * 9)));
            cases.push_back(write(std::string("cut-tail-") + std::to_string(i) + name,
                                  good.substr(0, good.size() - static_cast<std::size_t>(i) * 11)));
            cases.push_back(
                write(std::string("cut-mid-") + std::to_string(i) + name, good.substr(0, good.size() * i / 13)));
        }
        // Flipped bytes.
        for (int i = 0; i < 16; ++i) {
            std::string bad = good;
            // Case i flips i + 1 positions, each XORed with a value from 1 to 255, so a byte hit
            // once always changes.
            for (int k = 0; k < 1 + i; ++k) bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
            cases.push_back(write("flip-" + std::to_string(i) + name, bad));
        }
        // A broken cross-reference table.
        cases.push_back(write(std::string("xref-word-") + name, replace_all(good, "xref", "xrfe")));
        // Replacing runs of zeros with nines turns the table's small offsets into very large ones.
        cases.push_back(write(std::string("xref-offsets-") + name, replace_all(good, "0000000", "9999999")));
        cases.push_back(write(std::string("startxref-") + name, replace_all(good, "startxref", "startxerf")));
    }
    // A page tree that loops back on itself.
    cases.push_back(write("loop.pdf", skeleton("2 0 obj << /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >> endobj")));
    cases.push_back(write("loop2.pdf", skeleton("2 0 obj << /Type /Pages /Kids [4 0 R] /Count 1 >> endobj",
                                              "4 0 obj << /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >> endobj\n")));
    // A huge page count.
    cases.push_back(write("count.pdf", skeleton("2 0 obj << /Type /Pages /Kids [3 0 R] /Count 2000000000 >> endobj")));
    // Deeply nested objects.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    cases.push_back(write("nested.pdf", skeleton("2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /X " + deep + " >> endobj")));
    // The 5,000 '<' become 5,000 nested "<< /A " openings, and 10,000 '>' close them.
    const std::string dicts = replace_all(std::string(5000, '<'), "<", "<< /A ") + std::string(5000 * 2, '>');
    cases.push_back(write("dicts.pdf", skeleton("2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /X " + dicts + " >> endobj")));
    // Text that merely has the extension.
    cases.push_back(write("notes.pdf", "These are my notes, not a PDF.\n"));
    cases.push_back(write("empty.pdf", ""));

    for (const auto& p : cases) exercise(p);

    // The worker is still there, and a good document still works.
    auto good = open(test::fixture("text.pdf"));
    // After the whole corpus, a good fixture must still open and render, showing the worker
    // survived.
    ASSERT_TRUE(good) << good.error().text();
    std::promise<RenderResult> rendered;
    auto rf = rendered.get_future();
    ASSERT_TRUE(engine_->send(PdfRequest::Render{
        good->doc_id, 0, 300, RenderReply([&rendered](RenderResult r) { rendered.set_value(std::move(r)); })}));
    auto png = await(rf, "render after the corpus");
    ASSERT_TRUE(png) << png.error().text();
    // A PNG signature alone is 8 bytes, so a larger reply holds more than the signature.
    EXPECT_GT(png->size(), 8u);
}

}  // namespace
}  // namespace korvelin::pdf
