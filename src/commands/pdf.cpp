/*
 * Implements the PDF commands. Each page query and open_document builds a request around a
 * one-shot sender, sends it to the engine's worker, and continues on the task runtime when the
 * answer arrives, where it is turned into JSON with json::Writer. open_document also stamps the
 * file's record under AppState's data lock and saves the files store before it replies.
 * set_wanted_pages and close_document send and return without waiting, and take_pending_open_files
 * drains its queue into a JSON array.
 */
#include "commands/pdf.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "json/writer.hpp"
#include "paths/canonical.hpp"
#include "pdf/engine.hpp"
#include "state/app_state.hpp"
#include "state/pending_open_files.hpp"
#include "store/store.hpp"

namespace korvelin::commands {

namespace {

// Whole seconds since 1970, fraction dropped; none for a clock set before it.
std::optional<std::uint64_t> now_unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative duration, which the unsigned cast below would wrap
    // into a huge stamp.
    if (since < decltype(since)::zero()) return std::nullopt;
    // duration_cast truncates toward zero, so 1.9 seconds after the epoch stamps 1.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Every item is written through `write` with the one shared Writer, so the Writer places the
// commas; an empty vector gives "[]".
template <typename T, typename Write>
std::string write_array(const std::vector<T>& items, Write write) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    w.begin_array();
    for (const T& item : items) write(item, w);
    w.end_array();
    return out;
}

// Sends a request whose one-shot reply carries `Value`, and hands the reply to
// `finish` on a task thread. The waiting task holds no thread: the worker's
// reply (or its drop) schedules the continuation.
template <typename Value, typename MakeRequest, typename Finish>
void ask_worker(shell::AppHandle& app, state::AppState& state, MakeRequest make_request, Finish finish, Reply reply) {
    // The sender travels inside the request to the worker; the receiver stays here so the
    // continuation can be attached to it.
    auto [sender, receiver] = pdf::make_one_shot<Value>();
    pdf::PdfRequest request = make_request(std::move(sender));
    // A refused send answers at once with worker_not_running, and `finish` never runs.
    if (!state.engine.send(std::move(request))) {
        reply(pdf::worker_not_running());
        return;
    }
    // The continuation captures the runtime by reference, so the runtime must outlive every reply
    // still pending.
    shell::TaskRuntime& tasks = app.tasks();
    std::move(receiver).then([&tasks, finish = std::move(finish), reply = std::move(reply)](
                                 std::optional<Value> answer) mutable {
        // Called on the worker thread (or wherever the reply completed): move
        // the rest of the work onto the task runtime.
        auto shared = std::make_shared<std::optional<Value>>(std::move(answer));
        tasks.spawn([shared, finish = std::move(finish), reply = std::move(reply)]() mutable {
            // An empty optional means the sender was dropped without an answer, which is reported
            // the same way as a worker that is not running.
            if (!*shared) return reply(pdf::worker_not_running());
            // finish gets the unwrapped value and the reply by reference, and must call the reply
            // itself exactly once.
            finish(std::move(**shared), reply);
        });
    });
}

}  // namespace

// key("state") leaves the Writer expecting a value, so the object from write_file_state follows
// the colon without a comma.
std::string write_open_document_response(const pdf::OpenedDocument& document, const store::FileState& state) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    w.begin_object();
    w.key("docId").u64(document.doc_id);
    w.key("pageCount").u64(document.page_count);
    w.key("pages").begin_array();
    for (const pdf::PageSize& size : document.pages) pdf::serialize_page_size(size, w);
    w.end_array();
    w.key("state");
    store::write_file_state(w, state);
    w.end_object();
    return out;
}

// The path is copied because the request consumes request_path while the original moves into
// finish for the canonical key; the by-reference capture is fine because make_request runs inside
// ask_worker before this function returns.
void open_document(shell::AppHandle& app, state::AppState& state, std::string path, Reply reply) {
    std::string request_path = path;
    ask_worker<pdf::OpenResult>(
        app, state,
        [&request_path](pdf::OneShotSender<pdf::OpenResult> sender) {
            return pdf::PdfRequest(pdf::PdfRequest::Open{std::move(request_path), std::move(sender)});
        },
        [&state, path = std::move(path)](pdf::OpenResult opened, Reply& reply) {
            // A failed open replies with the worker's error and leaves the stored records
            // untouched.
            if (!opened) return reply(std::move(opened).error());
            // One record per file, whichever path reached it.
            const std::string key = paths::canonical_text(path);
            store::FileState record;
            {
                auto data = state.data.lock();
                // operator[] creates a default record on a file's first open, so each opened file
                // ends up with one.
                store::FileState& stored = data->files[key];
                stored.last_opened = now_unix_seconds();
                // The record is copied while the lock is held, so the reply is written after the
                // lock is released.
                record = stored;
                // A failed save keeps the stamp in memory for the next save.
                (void)store::save_files(*data);
            }
            reply(write_open_document_response(*opened, record));
        },
        std::move(reply));
}

// The [&] capture only serves make_request, which runs before this function returns; finish
// captures nothing, so nothing from this frame is needed when the reply arrives.
void get_page_text(shell::AppHandle& app, state::AppState& state, std::uint64_t doc_id, std::uint16_t page_index,
                   Reply reply) {
    ask_worker<pdf::TextResult>(
        app, state,
        [&](pdf::OneShotSender<pdf::TextResult> sender) {
            return pdf::PdfRequest(pdf::PdfRequest::GetText{doc_id, page_index, std::move(sender)});
        },
        [](pdf::TextResult runs, Reply& reply) {
            if (!runs) return reply(std::move(runs).error());
            reply(write_array(*runs, [](const pdf::TextRun& run, json::Writer& w) { pdf::serialize_text_run(run, w); }));
        },
        std::move(reply));
}

void get_page_links(shell::AppHandle& app, state::AppState& state, std::uint64_t doc_id, std::uint16_t page_index,
                    Reply reply) {
    // Same flow as get_page_text, with links in place of text runs.
    ask_worker<pdf::LinksResult>(
        app, state,
        [&](pdf::OneShotSender<pdf::LinksResult> sender) {
            return pdf::PdfRequest(pdf::PdfRequest::GetLinks{doc_id, page_index, std::move(sender)});
        },
        [](pdf::LinksResult links, Reply& reply) {
            if (!links) return reply(std::move(links).error());
            reply(write_array(*links,
                              [](const pdf::PageLink& link, json::Writer& w) { pdf::serialize_page_link(link, w); }));
        },
        std::move(reply));
}

void set_wanted_pages(state::AppState& state, std::uint64_t doc_id, std::vector<std::uint16_t> pages) {
    (void)state.engine.want_pages(doc_id, std::move(pages));
}

void close_document(state::AppState& state, std::uint64_t doc_id) {
    // A failed send means the worker is gone; there is nothing left to close.
    (void)state.engine.send(pdf::PdfRequest(pdf::PdfRequest::Close{doc_id}));
}

// take() empties the queue, so a second call made right after answers "[]".
std::string take_pending_open_files(state::PendingOpenFiles& pending) {
    std::vector<std::string> paths = pending.take();
    return write_array(paths, [](const std::string& path, json::Writer& w) { w.string(path); });
}

}  // namespace korvelin::commands
