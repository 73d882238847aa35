// Opens of what is not a regular file, and of files that do not answer: one
// of them never holds up the documents opened after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pdf/engine.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace korvelin::pdf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An Open's answer, awaited with a limit, so that one that never comes fails
// the test instead of hanging it.
class PendingOpen {
public:
    PendingOpen(const PdfEngine& engine, const fs::path& path) : state_(std::make_shared<State>()) {
        request_open(engine, path.string(), [state = state_](OpenResult result) {
            std::lock_guard lock(state->mutex);
            state->result.emplace(std::move(result));
            state->cv.notify_all();
        });
    }
    // The answer, or nullopt when none came within `limit`.
    std::optional<OpenResult> wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(state_->mutex);
        if (!state_->cv.wait_for(lock, limit, [&] { return state_->result.has_value(); })) return std::nullopt;
        return std::move(state_->result);
    }
    bool answered() {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<OpenResult> result;
    };
    std::shared_ptr<State> state_;
};

// Lets whoever waits to read the named pipe go on: its open returns.
void release(const fs::path& fifo) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

class FileOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
        ASSERT_EQ(::mkfifo(stall_.c_str(), 0600), 0) << std::strerror(errno);
    }
    void TearDown() override {
        // Whatever still waits on the pipe (an opener, or a worker of old)
        // goes on, so that the worker can end.
        release(stall_);
        stop();
        release(stall_);
    }
    void start(FileOpening opening = {}) {
        auto spawned = spawn_pdf_worker({test::pdfium_dir()}, {}, std::move(opening));
        ASSERT_TRUE(spawned) << spawned.error().text();
        worker_ = std::move(*spawned);
    }
    void stop() {
        if (!worker_) return;
        auto thread = std::move(worker_->thread);
        worker_.reset();
        thread.join();
    }
    const PdfEngine& engine() { return worker_->engine; }

    // An opener whose open of the pipe waits for a writer, as a read of a
    // hung network mount waits: the check for a regular file cannot see it.
    static FileOpening blocking_on_the_pipe(std::chrono::milliseconds patience) {
        FileOpening opening;
        opening.patience = patience;
        opening.opener = [](const std::string& bytes) {
            struct stat st {};
            if (::stat(bytes.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            return open_regular_file(bytes);
        };
        return opening;
    }

    test::TempDir dir_;
    fs::path stall_ = dir_ / "stall.pdf";
    std::optional<PdfWorker> worker_;
};

TEST_F(FileOpenTest, WhatIsNotARegularFileIsRefusedByNameAndHoldsUpNothing) {
    start();
    const fs::path socket_path = dir_ / "socket.pdf";
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);

    struct Case {
        fs::path path;
        const char* cause;
    };
    const Case cases[] = {
        {stall_, "it is a named pipe, not a file"},
        {"/dev/null", "it is a character device, not a file"},
        {socket_path, "it is a socket, not a file"},
        {dir_.path(), "it is a folder, not a file"},
    };
    for (const Case& c : cases) {
        PendingOpen refused(engine(), c.path);
        // Asked right after: had the refused one blocked the worker, this would wait with it.
        PendingOpen good(engine(), test::fixture("text.pdf"));
        auto answer = good.wait();
        ASSERT_TRUE(answer) << c.path << ": a good file waited behind it";
        EXPECT_TRUE(*answer) << answer->error().text();
        auto failed = refused.wait();
        ASSERT_TRUE(failed) << c.path;
        ASSERT_FALSE(*failed) << c.path;
        EXPECT_EQ(failed->error().text(), "PDF error: failed to open " + c.path.string() + ": " + c.cause);
    }
    ::close(sock);
}

TEST_F(FileOpenTest, AFileWhoseOpenNeverReturnsHoldsUpNoOtherDocument) {
    start(blocking_on_the_pipe(1h));
    PendingOpen stalled(engine(), stall_);
    auto good = PendingOpen(engine(), test::fixture("text.pdf")).wait();
    ASSERT_TRUE(good) << "the good file waited behind the one that never answers";
    ASSERT_TRUE(*good) << good->error().text();
    // Its pages are served while the other open still waits.
    auto [tx, rx] = make_one_shot<TextResult>();
    ASSERT_TRUE(engine().send(PdfRequest::GetText{(*good)->doc_id, 0, std::move(tx)}));
    auto runs = std::move(rx).wait();
    ASSERT_TRUE(runs && *runs);
    EXPECT_EQ((**runs)[0].text, "Hello world");
    EXPECT_FALSE(stalled.answered());

    // Once it answers, it is answered. The pipe lets a waiting reader go
    // only once it waits.
    for (int i = 0; i < 1000 && !stalled.answered(); ++i) {
        release(stall_);
        std::this_thread::sleep_for(10ms);
    }
    auto late = stalled.wait();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->error().text(), "PDF error: failed to open " + stall_.string() + ": it is a named pipe, not a file");
}

TEST_F(FileOpenTest, AnOpenThatDoesNotAnswerWithinItsPatienceIsAnsweredSo) {
    start(blocking_on_the_pipe(300ms));
    auto answer = PendingOpen(engine(), stall_).wait();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().text(),
              "PDF error: failed to open " + stall_.string() +
                  ": the file is not answering (no answer in 300 ms; is its drive or network share hung?)");
    // The ids go on from where they were: a failed open uses none.
    auto good = PendingOpen(engine(), test::fixture("text.pdf")).wait();
    ASSERT_TRUE(good && *good);
    EXPECT_EQ((*good)->doc_id, 1u);
}

TEST_F(FileOpenTest, AnOpenWaitingForItsFileWhenTheWorkerEndsHearsThatItIsNotRunning) {
    start(blocking_on_the_pipe(1h));
    PendingOpen stalled(engine(), stall_);
    stop();
    auto answer = stalled.wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error().text(), "PDF worker is not running");
}

}  // namespace
}  // namespace korvelin::pdf
