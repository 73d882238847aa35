// The PDF commands against the real worker: opening stamps and saves the
// reading state, page text and links pass the worker's answers on, and every
// way of losing the worker answers "PDF worker is not running".
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/harness.hpp"
#include "paths/text.hpp"

namespace korvelin::testing {
namespace {

using nlohmann::json;

// Qualified in full because json in this namespace names nlohmann::json.
std::string json_text(std::string_view text) {
    std::string out;
    korvelin::json::write_string(out, text);
    return out;
}

std::string path_args(const fs::path& path) { return R"({"path":)" + json_text(path.string()) + "}"; }

// For example, page_args(2, 0) gives {"docId":2,"pageIndex":0}.
std::string page_args(std::uint64_t doc, int page) {
    return R"({"docId":)" + std::to_string(doc) + R"(,"pageIndex":)" + std::to_string(page) + "}";
}

// Whole seconds since the Unix epoch on the system clock, the unit of lastOpened.
std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string text_of(const Answer& answer) {
    // Parsing with no callback and exceptions off gives a discarded value on bad JSON, so the
    // fallback text shows the raw answer.
    auto parsed = json::parse(answer.json, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : "<not a JSON string: " + answer.json + ">";
}

const Answer kNotRunning = err("PDF worker is not running");

TEST(OpenDocument, AnswersPagesAndStampedState) {
    Harness h;
    const std::string path = fixture("text.pdf").string();
    const std::string pages = R"("pages":[{"width":612.0,"height":792.0},{"width":612.0,"height":792.0}])";

    // before and after bracket the call, so the stamp must lie between them. Both are whole
    // seconds, so equality at either end passes.
    const std::uint64_t before = now_seconds();
    Answer first = h.invoke("open_document", path_args(path));
    const std::uint64_t after = now_seconds();
    ASSERT_TRUE(first.ok) << first.json;
    const std::string head = R"({"docId":1,"pageCount":2,)" + pages +
                             R"(,"state":{"pinned":false,"page":1,"pageOffset":0.0,"zoom":null,"lastOpened":)";
    // The fixed prefix is compared exactly. stoull then reads the stamp and stops at the first
    // non-digit, and the "}}" that follows is checked separately.
    ASSERT_EQ(first.json.substr(0, head.size()), head);
    const std::uint64_t stamp = std::stoull(first.json.substr(head.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(first.json.substr(first.json.size() - 2), "}}");
    // reload reads the saved store back, showing the open wrote the new record with this stamp.
    EXPECT_EQ(h.reload().files.at(path), (store::FileState{false, 1, 0.0, std::nullopt, stamp}));

    // A kept record keeps everything but the stamp; the same path opens anew.
    h.state().data.lock()->files[path] = store::FileState{true, 5, 0.25, 1.5, 1};
    Answer second = h.invoke("open_document", path_args(path));
    ASSERT_TRUE(second.ok) << second.json;
    auto parsed = json::parse(second.json);
    EXPECT_EQ(parsed["docId"], 2);
    EXPECT_EQ(parsed["state"]["pinned"], true);
    EXPECT_EQ(parsed["state"]["page"], 5);
    EXPECT_EQ(parsed["state"]["pageOffset"], 0.25);
    EXPECT_EQ(parsed["state"]["zoom"], 1.5);
    EXPECT_GE(parsed["state"]["lastOpened"].get<std::uint64_t>(), stamp);
    EXPECT_EQ(h.reload().files.at(path).last_opened, parsed["state"]["lastOpened"].get<std::uint64_t>());

    // The first document is still open.
    EXPECT_TRUE(h.invoke("get_page_text", page_args(1, 0)).ok);
}

TEST(OpenDocument, OpensANameThatIsNotUtf8AndKeysItByItsRealPath) {
    Harness h;
    TempDir tmp;
    // 0xE9 alone is not valid UTF-8. The document is opened through the Linked symlink, yet the
    // record must be keyed by the resolved folder path.
    const fs::path folder = tmp.path() / "dossier\xE9";
    fs::create_directory(folder);
    fs::copy_file(fixture("text.pdf"), folder / "caf\xE9.pdf");
    fs::create_directory_symlink(folder, tmp.path() / "Linked");

    Answer opened = h.invoke("open_document", path_args(paths::to_text((tmp.path() / "Linked/caf\xE9.pdf").string())));
    ASSERT_TRUE(opened.ok) << opened.json;
    EXPECT_EQ(json::parse(opened.json)["pageCount"], 2);
    {
        auto data = h.state().data.lock();
        ASSERT_EQ(data->files.size(), 1u);
        EXPECT_EQ(data->files.count(paths::to_text((folder / "caf\xE9.pdf").string())), 1u);
    }

    // The error names the file as the page shows it.
    const std::string gone = (folder / "gone\xE9.pdf").string();
    Answer failed = h.invoke("open_document", path_args(paths::to_text(gone)));
    EXPECT_FALSE(failed.ok);
    // The error names the file through paths::lossy_text of its raw bytes.
    EXPECT_EQ(text_of(failed).rfind("PDF error: failed to open " + paths::lossy_text(gone) + ": ", 0), 0u)
        << failed.json;
}

TEST(OpenDocument, WorkerErrorLeavesTheReadingStateAlone) {
    Harness h;
    // One file is not a PDF and one does not exist. Neither adds a record or creates files.json.
    for (const fs::path& path : {fixture("not-a-pdf.pdf"), fixture("no-such-file.pdf")}) {
        SCOPED_TRACE(path);
        Answer answer = h.invoke("open_document", path_args(path));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(text_of(answer).rfind("PDF error: failed to open " + path.string() + ": ", 0), 0u)
            << text_of(answer);
    }
    EXPECT_TRUE(h.state().data.lock()->files.empty());
    EXPECT_FALSE(fs::exists(h.data_dir() / "files.json"));
}

TEST(OpenDocument, SaveFailureIsIgnored) {
    Harness h;
    // A directory where files.tmp would go makes saving fail. The open still answers ok, and the
    // in-memory record holds the stamp, but files.json is never written.
    fs::create_directory(h.data_dir() / "files.tmp");
    const std::string path = fixture("blank.pdf").string();
    Answer answer = h.invoke("open_document", path_args(path));
    ASSERT_TRUE(answer.ok) << answer.json;
    auto stamp = json::parse(answer.json)["state"]["lastOpened"];
    ASSERT_TRUE(stamp.is_number_unsigned());
    EXPECT_EQ(h.state().data.lock()->files.at(path).last_opened, stamp.get<std::uint64_t>());
    EXPECT_FALSE(fs::exists(h.data_dir() / "files.json"));
}

TEST(PageQueries, PassTheWorkersAnswersOn) {
    Harness h;
    ASSERT_TRUE(h.invoke("open_document", path_args(fixture("text.pdf"))).ok);   // doc 1
    ASSERT_TRUE(h.invoke("open_document", path_args(fixture("links.pdf"))).ok);  // doc 2

    Answer text = h.invoke("get_page_text", page_args(1, 0));
    ASSERT_TRUE(text.ok) << text.json;
    auto runs = json::parse(text.json);
    ASSERT_TRUE(runs.is_array());
    std::string joined;
    // Text comes back as runs, which are joined so the phrase may span several runs.
    for (const auto& run : runs) joined += run["text"].get<std::string>();
    EXPECT_NE(joined.find("Hello world"), std::string::npos) << text.json;

    Answer links = h.invoke("get_page_links", page_args(2, 0));
    ASSERT_TRUE(links.ok) << links.json;
    // A link to a URI carries page null; a link inside the document carries uri null and a page
    // number.
    EXPECT_NE(links.json.find(R"("uri":"https://example.com/a?b=1","page":null})"), std::string::npos) << links.json;
    EXPECT_NE(links.json.find(R"("uri":null,"page":2})"), std::string::npos) << links.json;

    // These pages exist but hold no text or links, so the answers are empty arrays rather than
    // errors.
    EXPECT_EQ(h.invoke("get_page_text", page_args(1, 1)), ok("[]"));
    EXPECT_EQ(h.invoke("get_page_links", page_args(2, 2)), ok("[]"));

    Answer beyond = h.invoke("get_page_text", page_args(1, 2));
    EXPECT_EQ(text_of(beyond).rfind("PDF error: page 2: ", 0), 0u) << beyond.json;

    // close_document answers null when repeated and for ids never opened. Closing document 1
    // leaves document 2 usable.
    EXPECT_EQ(h.invoke("close_document", R"({"docId":1})"), ok("null"));
    EXPECT_EQ(h.invoke("close_document", R"({"docId":1})"), ok("null"));
    EXPECT_EQ(h.invoke("close_document", R"({"docId":99})"), ok("null"));
    EXPECT_EQ(h.invoke("get_page_text", page_args(1, 0)), err("unknown document 1"));
    EXPECT_EQ(h.invoke("get_page_links", page_args(1, 0)), err("unknown document 1"));
    EXPECT_TRUE(h.invoke("get_page_links", page_args(2, 0)).ok);
}

TEST(LostWorker, SendFailsWhenTheWorkerHasEnded) {
    Harness h(Worker::Gone);
    EXPECT_EQ(h.invoke("open_document", path_args(fixture("text.pdf"))), kNotRunning);
    EXPECT_EQ(h.invoke("get_page_text", page_args(1, 0)), kNotRunning);
    EXPECT_EQ(h.invoke("get_page_links", page_args(1, 0)), kNotRunning);
    // close_document still answers null with the worker gone, and the failed open stored no
    // record.
    EXPECT_EQ(h.invoke("close_document", R"({"docId":1})"), ok("null"));
    EXPECT_TRUE(h.state().data.lock()->files.empty());
}

TEST(LostWorker, QueuedRequestsDiscardedUnserved) {
    Harness h(Worker::Manual);
    PendingAnswer open = h.invoke_async("open_document", path_args(fixture("text.pdf")));
    PendingAnswer text = h.invoke_async("get_page_text", page_args(1, 0));
    PendingAnswer links = h.invoke_async("get_page_links", page_args(1, 0));
    // One request is taken up and dropped mid-service; the worker then ends
    // with the other two still queued.
    std::optional<pdf::PdfRequest> taken = h.receiver()->receive();
    ASSERT_TRUE(taken.has_value());
    // Destroying the taken request drops its reply unsent, and resetting the receiver ends the
    // worker with the other two still queued.
    taken.reset();
    h.receiver().reset();
    EXPECT_EQ(open.get(), kNotRunning);
    EXPECT_EQ(text.get(), kNotRunning);
    EXPECT_EQ(links.get(), kNotRunning);
    // The open was never served, so nothing is stamped or saved.
    EXPECT_TRUE(h.state().data.lock()->files.empty());
    EXPECT_FALSE(fs::exists(h.data_dir() / "files.json"));
}

// Waits with a deadline until `count` parties have arrived.
class Meeting {
public:
    explicit Meeting(int count) : count_(count) {}
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        // Returns false if kDeadline passes before count_ parties have arrived. Each party blocks
        // here, so true means all count_ callers were waiting at the same time on separate
        // threads.
        return cv_.wait_for(lock, kDeadline, [&] { return arrived_ >= count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
    int arrived_ = 0;
};

TEST(PageQueries, WaitingTasksHoldNoThread) {
    constexpr std::size_t kThreads = 2;
    constexpr int kWaiting = 64;
    // The runtime gets two threads, far fewer than the 64 calls that will wait.
    Harness h(Worker::Real, kThreads);
    ASSERT_TRUE(h.invoke("open_document", path_args(fixture("many.pdf"))).ok);
    // The expected answer is taken while the worker is free and compared with the waiting calls'
    // answers later.
    const Answer expected = h.invoke("get_page_text", page_args(1, 3));
    ASSERT_TRUE(expected.ok) << expected.json;

    // Keep the worker busy: a render whose answer does not return until released.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Arrival<bool> worker_held;
    // The render's reply callback runs on the worker and blocks there until release, so the worker
    // serves nothing else. worker_held tells the test the callback has been reached.
    ASSERT_TRUE(h.state().engine.send(pdf::PdfRequest(pdf::PdfRequest::Render{
        1, 0, 16, pdf::RenderReply([released, worker_held](pdf::RenderResult) mutable {
            worker_held.set(true);
            released.wait_for(kDeadline);
        })})));
    ASSERT_TRUE(worker_held.wait().has_value());

    std::vector<PendingAnswer> waiting;
    for (int i = 0; i < kWaiting; ++i) waiting.push_back(h.invoke_async("get_page_text", page_args(1, 3)));

    // Every thread of the runtime is free at once while all 64 wait: tasks
    // run in order, so these start only after the 64 have left their threads.
    Meeting meeting(kThreads);
    std::vector<Arrival<bool>> met(kThreads);
    for (auto& m : met) {
        h.app().tasks().spawn([&meeting, m]() mutable { m.set(meeting.arrive_and_wait()); });
    }
    // Both parties meeting in time shows both runtime threads were free at once while the 64 calls
    // were waiting.
    for (auto& m : met) EXPECT_EQ(m.wait(), std::optional<bool>(true));
    for (const auto& w : waiting) EXPECT_FALSE(w.answer.ready());

    // Releasing lets the worker finish the render and serve the 64 queued text requests. Each must
    // match the answer taken earlier.
    release.set_value();
    for (const auto& w : waiting) EXPECT_EQ(w.get(), expected);
}

}  // namespace
}  // namespace korvelin::testing
