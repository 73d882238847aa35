// The PDF engine's client side and its worker. Every PDF operation runs on
// one thread, "pdf-worker", which owns PDFium and every open document; other
// threads reach it only by sending a PdfRequest through a PdfEngine (any
// thread, never blocks) and get their answer through the request's one-shot
// reply or render callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "error/result.hpp"
#include "pdf/file_open.hpp"
#include "pdf/file_watch.hpp"
#include "pdf/records.hpp"

namespace korvelin::pdf {

// The one text with which every client answers when the worker cannot be reached.
inline constexpr const char* WORKER_NOT_RUNNING = "PDF worker is not running";
inline AppError worker_not_running() { return AppError::message(WORKER_NOT_RUNNING); }

// How many Renders of pages no longer wanted may wait in the queue; beyond
// that the oldest are answered with an error, undrawn.
inline constexpr std::size_t MAX_UNWANTED_RENDERS = 64;

namespace detail {
template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool done = false;           // a value arrived or the sender is gone
    bool receiver_gone = false;  // nobody will take the value
    std::function<void(std::optional<T>)> continuation;
};
}  // namespace detail

// The sending half of a single-use reply. send() never blocks or fails;
// dropping the sender unsent ends the receiver's wait as closed.
template <typename T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            finish(std::nullopt);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { finish(std::nullopt); }

    // Delivers the value; a waiting continuation runs here, on this thread.
    void send(T value) && { finish(std::optional<T>(std::move(value))); }

private:
    void finish(std::optional<T> value) {
        if (!state_) return;
        auto state = std::move(state_);
        std::function<void(std::optional<T>)> continuation;
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
            if (state->continuation) {
                continuation = std::move(state->continuation);
            } else if (!state->receiver_gone) {
                state->value = std::move(value);
            }
        }
        state->ready.notify_all();
        if (continuation) continuation(std::move(value));
        // A value nobody waits for is released here, outside the lock.
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving half. Use it once: then() or wait(). Dropping it unused
// releases the value when it comes.
template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            abandon();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;
    ~OneShotReceiver() { abandon(); }

    // Runs `continuation` once: with the value when it arrives, with nullopt
    // when the sender is dropped without one. It runs on the thread that
    // completes the reply, or right here when that already happened. No
    // thread is held while waiting.
    void then(std::function<void(std::optional<T>)> continuation) && {
        auto state = std::move(state_);
        std::optional<T> value;
        {
            std::lock_guard lock(state->mutex);
            if (!state->done) {
                state->continuation = std::move(continuation);
                return;
            }
            value = std::move(state->value);
        }
        continuation(std::move(value));
    }

    // Blocks until the value arrives (nullopt: the sender was dropped). For tests and tools.
    std::optional<T> wait() && {
        auto state = std::move(state_);
        std::unique_lock lock(state->mutex);
        state->ready.wait(lock, [&] { return state->done; });
        return std::move(state->value);
    }

private:
    void abandon() {
        if (!state_) return;
        auto state = std::move(state_);
        std::optional<T> released;
        {
            std::lock_guard lock(state->mutex);
            state->receiver_gone = true;
            released = std::move(state->value);
        }
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
struct OneShot {
    OneShotSender<T> sender;
    OneShotReceiver<T> receiver;
};

template <typename T>
OneShot<T> make_one_shot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

using OpenResult = Result<OpenedDocument>;
using RenderResult = Result<std::vector<std::uint8_t>>;
using TextResult = Result<std::vector<TextRun>>;
using LinksResult = Result<std::vector<PageLink>>;

// The boxed, move-only callback of a Render request: owns what the client put
// in it, may be called once from any thread, and is released after the call.
// Dropped uncalled when the request is discarded unserved.
class RenderReply {
public:
    RenderReply() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RenderReply>>>
    explicit RenderReply(F fn) : fn_(std::make_unique<Model<F>>(std::move(fn))) {}

    explicit operator bool() const noexcept { return fn_ != nullptr; }

    void operator()(RenderResult result) && {
        auto fn = std::move(fn_);
        if (fn) fn->call(std::move(result));
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call(RenderResult result) = 0;
    };
    template <typename F>
    struct Model final : Concept {
        explicit Model(F f) : fn(std::move(f)) {}
        void call(RenderResult result) override { fn(std::move(result)); }
        F fn;
    };
    std::unique_ptr<Concept> fn_;
};

// One request to the worker. Every field moves with it to the worker thread.
struct PdfRequest {
    struct Open {
        std::string path;
        OneShotSender<OpenResult> reply;
    };
    struct Render {
        std::uint64_t doc_id = 0;
        std::uint16_t page_index = 0;
        // As the page asked for it; the renderer clamps it.
        std::uint32_t width = 0;
        RenderReply reply;
    };
    struct GetText {
        std::uint64_t doc_id = 0;
        std::uint16_t page_index = 0;
        OneShotSender<TextResult> reply;
    };
    struct GetLinks {
        std::uint64_t doc_id = 0;
        std::uint16_t page_index = 0;
        OneShotSender<LinksResult> reply;
    };
    struct Close {
        std::uint64_t doc_id = 0;
    };
    // The worker's own: the file of an Open that waits aside, opened at last.
    struct FileOpened {
        std::uint64_t ticket = 0;
        FileOpenResult file;
    };

    template <typename V, typename = std::enable_if_t<!std::is_same_v<std::decay_t<V>, PdfRequest>>>
    PdfRequest(V request) : value(std::move(request)) {}  // NOLINT(google-explicit-constructor): a variant converts from its alternatives

    std::variant<Open, Render, GetText, GetLinks, Close, FileOpened> value;
};

namespace detail {
struct Channel {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<PdfRequest> queue;
    // Per document, the pages whose images the view still waits for, most
    // wanted first. A document without an entry is served in arrival order.
    std::map<std::uint64_t, std::vector<std::uint16_t>> wanted;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

// The sending end of the worker's unbounded first-in first-out channel.
// Cheap to copy; usable from any thread without a lock of the caller's own.
class PdfEngine {
public:
    // Reaches no worker: every send fails.
    PdfEngine() = default;
    explicit PdfEngine(std::shared_ptr<detail::Channel> channel);
    PdfEngine(const PdfEngine& other);
    PdfEngine& operator=(const PdfEngine& other);
    PdfEngine(PdfEngine&& other) noexcept;
    PdfEngine& operator=(PdfEngine&& other) noexcept;
    ~PdfEngine();

    // Queues the request without blocking. False when the worker has ended;
    // the request is then left untouched, so the caller still owns its reply.
    bool send(PdfRequest&& request) const;

    // Names the pages of `doc_id` whose images are still waited for, most
    // wanted first; it takes effect at once, ahead of anything queued. From
    // then on a queued Render of that document is served by that order, and
    // one of a page not named waits (is not drawn) until the page is named
    // again or the document is closed. False when the worker has ended.
    bool want_pages(std::uint64_t doc_id, std::vector<std::uint16_t> pages) const;

private:
    void release();
    std::shared_ptr<detail::Channel> channel_;
};

// A way back into the queue for the worker's own helper threads. It keeps
// no worker alive: what it posts once the worker has ended is dropped.
class PdfPoster {
public:
    explicit PdfPoster(std::weak_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
    bool post(PdfRequest&& request) const;

private:
    std::weak_ptr<detail::Channel> channel_;
};

// The worker's receiving end. Dropping it discards every queued request
// unserved, and every later send fails.
class PdfReceiver {
public:
    explicit PdfReceiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
    PdfReceiver(PdfReceiver&&) noexcept = default;
    PdfReceiver& operator=(PdfReceiver&&) = delete;
    PdfReceiver(const PdfReceiver&) = delete;
    PdfReceiver& operator=(const PdfReceiver&) = delete;
    ~PdfReceiver();

    // Blocks for the next request; nullopt once every sender is gone (what is
    // still queued then is discarded with the receiver). Requests come in
    // arrival order, except that Renders are taken by the wanted order of
    // their document (PdfEngine::want_pages) and never ahead of a request of
    // another kind that came before them.
    std::optional<PdfRequest> receive();

    PdfPoster poster() const { return PdfPoster(channel_); }

private:
    std::shared_ptr<detail::Channel> channel_;
};

struct PdfChannel {
    PdfEngine engine;
    PdfReceiver receiver;
};
PdfChannel make_pdf_channel();

struct Pdfium;

// How the worker opens a document's file: off its own thread, so that a file
// that never answers holds up no other document. The worker waits a moment
// for it; an Open whose file has not answered by then waits aside, without
// holding the worker, and is answered "not answering" after the patience.
// The tests put in an opener of their own.
struct FileOpening {
    FileOpener opener = open_regular_file;
    std::chrono::milliseconds moment{250};
    std::chrono::milliseconds patience = FILE_OPEN_PATIENCE;
};

// The worker's body: binds PDFium from the search folders (then the system
// path), serves requests in order until every sender is gone, closes every
// open document and returns. PDFium stays loaded.
//
// `on_file_changed`, when given, is told (on a thread of its own) the path of
// an open document, or of the file last asked to open, once that file has
// changed on disk and been quiet for a moment. A document whose file changed
// answers every later request with that error: it is opened again to be read.
void pdf_worker_loop(PdfReceiver receiver, std::vector<std::filesystem::path> search_folders,
                     FileChanged on_file_changed = {}, FileOpening opening = {});

// The loop itself, over a binding already settled (the tests hand it a table
// of their own): serves requests until every sender is gone, then closes every
// document still open.
void serve_pdf_requests(PdfReceiver receiver, Result<Pdfium> binding, FileChanged on_file_changed = {},
                        FileOpening opening = {});

// Client helpers over send(): `done` runs exactly once, with the worker's
// answer on the worker thread, or with "PDF worker is not running" when the
// send fails (at once, on the calling thread) or the request is discarded
// unserved. No thread waits in between.
void request_open(const PdfEngine& engine, std::string path, std::function<void(OpenResult)> done);
void request_text(const PdfEngine& engine, std::uint64_t doc_id, std::uint16_t page_index,
                  std::function<void(TextResult)> done);
void request_links(const PdfEngine& engine, std::uint64_t doc_id, std::uint16_t page_index,
                   std::function<void(LinksResult)> done);
// Fire and forget: a worker that is gone has nothing left to close.
void request_close(const PdfEngine& engine, std::uint64_t doc_id);

// The thread's start: names the thread "pdf-worker" and runs the loop.
void pdf_worker_entry(PdfReceiver receiver, std::vector<std::filesystem::path> search_folders,
                      FileChanged on_file_changed = {}, FileOpening opening = {});

struct PdfWorker {
    PdfEngine engine;
    // The "pdf-worker" thread; the caller joins or detaches it.
    std::thread thread;
};

// Creates the channel and starts the "pdf-worker" thread on it. Fails only
// when the thread cannot be started, with the system's error as the text.
Result<PdfWorker> spawn_pdf_worker(std::vector<std::filesystem::path> search_folders,
                                   FileChanged on_file_changed = {}, FileOpening opening = {});

}  // namespace korvelin::pdf
