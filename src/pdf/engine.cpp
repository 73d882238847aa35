#include "pdf/engine.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "pdf/file_watch.hpp"
#include "paths/text.hpp"
#include "pdf/pdfium.hpp"
#include "pdf/renderer.hpp"
#include "pdf/text_links.hpp"

namespace korvelin::pdf {

// ---- channel ---------------------------------------------------------------

PdfEngine::PdfEngine(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
}

PdfEngine::PdfEngine(const PdfEngine& other) : channel_(other.channel_) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
}

PdfEngine& PdfEngine::operator=(const PdfEngine& other) {
    if (this != &other) *this = PdfEngine(other);
    return *this;
}

PdfEngine::PdfEngine(PdfEngine&& other) noexcept : channel_(std::move(other.channel_)) {}

PdfEngine& PdfEngine::operator=(PdfEngine&& other) noexcept {
    if (this != &other) {
        release();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

PdfEngine::~PdfEngine() { release(); }

void PdfEngine::release() {
    if (!channel_) return;
    auto channel = std::move(channel_);
    bool last;
    {
        std::lock_guard lock(channel->mutex);
        last = --channel->senders == 0;
    }
    if (last) channel->wake.notify_all();
}

namespace {
bool enqueue(detail::Channel& channel, PdfRequest&& request) {
    {
        std::lock_guard lock(channel.mutex);
        if (!channel.receiver_alive) return false;
        channel.queue.push_back(std::move(request));
    }
    channel.wake.notify_one();
    return true;
}
}  // namespace

bool PdfEngine::send(PdfRequest&& request) const { return channel_ && enqueue(*channel_, std::move(request)); }

bool PdfPoster::post(PdfRequest&& request) const {
    auto channel = channel_.lock();
    return channel && enqueue(*channel, std::move(request));
}

bool PdfEngine::want_pages(std::uint64_t doc_id, std::vector<std::uint16_t> pages) const {
    if (!channel_) return false;
    {
        std::lock_guard lock(channel_->mutex);
        if (!channel_->receiver_alive) return false;
        channel_->wanted[doc_id] = std::move(pages);
    }
    // A Render that waited unwanted may be wanted again.
    channel_->wake.notify_one();
    return true;
}

PdfReceiver::~PdfReceiver() {
    if (!channel_) return;
    std::deque<PdfRequest> discarded;
    {
        std::lock_guard lock(channel_->mutex);
        channel_->receiver_alive = false;
        discarded.swap(channel_->queue);
    }
    // Dropped outside the lock: a closed reply may run a continuation that
    // sends again (and now fails) on this same channel.
    discarded.clear();
}

namespace {

// A queued Render's place in its document's wanted order: 0 for a document
// the view has said nothing about (arrival order then decides), nullopt for
// a page no longer wanted.
std::optional<std::size_t> wanted_rank(const detail::Channel& channel, const PdfRequest::Render& render) {
    auto entry = channel.wanted.find(render.doc_id);
    if (entry == channel.wanted.end()) return 0;
    const std::vector<std::uint16_t>& pages = entry->second;
    auto at = std::find(pages.begin(), pages.end(), render.page_index);
    if (at == pages.end()) return std::nullopt;
    return static_cast<std::size_t>(at - pages.begin());
}

// The request to serve next: up to the first request that is not a Render,
// the most wanted Render (the earliest among equals); that request itself
// when no Render before it is wanted.
std::optional<std::size_t> next_request(const detail::Channel& channel) {
    std::optional<std::size_t> best;
    std::size_t best_rank = 0;
    for (std::size_t i = 0; i < channel.queue.size(); ++i) {
        const auto* render = std::get_if<PdfRequest::Render>(&channel.queue[i].value);
        if (!render) return best ? best : i;
        auto rank = wanted_rank(channel, *render);
        if (rank && (!best || *rank < best_rank)) {
            best = i;
            best_rank = *rank;
        }
    }
    return best;
}

// Takes the oldest unwanted Renders out of the queue, beyond the few that
// may wait there for their page to come back into view.
std::vector<PdfRequest::Render> take_surplus_unwanted(detail::Channel& channel) {
    std::vector<std::size_t> unwanted;
    for (std::size_t i = 0; i < channel.queue.size(); ++i) {
        const auto* render = std::get_if<PdfRequest::Render>(&channel.queue[i].value);
        if (render && !wanted_rank(channel, *render)) unwanted.push_back(i);
    }
    std::vector<PdfRequest::Render> taken;
    if (unwanted.size() <= MAX_UNWANTED_RENDERS) return taken;
    unwanted.resize(unwanted.size() - MAX_UNWANTED_RENDERS);
    for (std::size_t i : unwanted) taken.push_back(std::move(std::get<PdfRequest::Render>(channel.queue[i].value)));
    // From the back, so the indices still ahead stay valid.
    for (auto i = unwanted.rbegin(); i != unwanted.rend(); ++i) {
        channel.queue.erase(channel.queue.begin() + static_cast<std::ptrdiff_t>(*i));
    }
    return taken;
}

}  // namespace

std::optional<PdfRequest> PdfReceiver::receive() {
    std::unique_lock lock(channel_->mutex);
    while (true) {
        // Once the last sender is gone the worker ends; what is still queued
        // is discarded with the receiver and its clients see their wait closed.
        if (channel_->senders == 0) return std::nullopt;
        if (auto dropped = take_surplus_unwanted(*channel_); !dropped.empty()) {
            // Answered outside the lock: a reply may send on this channel.
            lock.unlock();
            for (auto& render : dropped) {
                std::move(render.reply)(AppError::message("page " + std::to_string(render.page_index) +
                                                          ": the image is no longer wanted"));
            }
            dropped.clear();
            lock.lock();
            continue;
        }
        if (auto i = next_request(*channel_)) {
            auto at = channel_->queue.begin() + static_cast<std::ptrdiff_t>(*i);
            PdfRequest request = std::move(*at);
            channel_->queue.erase(at);
            // Renders of a closed document no longer wait for its view: the
            // worker answers each "unknown document".
            if (const auto* close = std::get_if<PdfRequest::Close>(&request.value)) {
                channel_->wanted.erase(close->doc_id);
            }
            return request;
        }
        channel_->wake.wait(lock);
    }
}

PdfChannel make_pdf_channel() {
    auto channel = std::make_shared<detail::Channel>();
    return PdfChannel{PdfEngine(channel), PdfReceiver(channel)};
}

// ---- client helpers --------------------------------------------------------

namespace {

template <typename T, typename Make>
void request_with_reply(const PdfEngine& engine, Make make, std::function<void(T)> done) {
    auto [sender, receiver] = make_one_shot<T>();
    PdfRequest request = make(std::move(sender));
    if (!engine.send(std::move(request))) {
        // The request came back unsent; it and its reply are dropped on return.
        done(worker_not_running());
        return;
    }
    std::move(receiver).then([done = std::move(done)](std::optional<T> answer) {
        done(answer ? std::move(*answer) : T(worker_not_running()));
    });
}

}  // namespace

void request_open(const PdfEngine& engine, std::string path, std::function<void(OpenResult)> done) {
    request_with_reply<OpenResult>(
        engine,
        [&](OneShotSender<OpenResult> reply) { return PdfRequest::Open{std::move(path), std::move(reply)}; },
        std::move(done));
}

void request_text(const PdfEngine& engine, std::uint64_t doc_id, std::uint16_t page_index,
                  std::function<void(TextResult)> done) {
    request_with_reply<TextResult>(
        engine,
        [&](OneShotSender<TextResult> reply) { return PdfRequest::GetText{doc_id, page_index, std::move(reply)}; },
        std::move(done));
}

void request_links(const PdfEngine& engine, std::uint64_t doc_id, std::uint16_t page_index,
                   std::function<void(LinksResult)> done) {
    request_with_reply<LinksResult>(
        engine,
        [&](OneShotSender<LinksResult> reply) { return PdfRequest::GetLinks{doc_id, page_index, std::move(reply)}; },
        std::move(done));
}

void request_close(const PdfEngine& engine, std::uint64_t doc_id) {
    (void)engine.send(PdfRequest::Close{doc_id});
}

// ---- worker ----------------------------------------------------------------

namespace {

// The open file PDFium reads, with what it was when the document opened.
// PDFium reads on demand, long after the open; a file rewritten in place
// (same inode: `cp new.pdf draft.pdf`, a LaTeX run) would feed it bytes of
// another file. So each read checks the file afterwards (a write moves the
// times before it moves any byte) and, once the file changed, every read fails.
class DocumentFile {
public:
    explicit DocumentFile(platform::Fd fd) : fd_(std::move(fd)) { (void)::fstat(fd_.get(), &opened_); }
    unsigned long length() const { return opened_.st_size < 0 ? 0 : static_cast<unsigned long>(opened_.st_size); }
    bool changed() const { return changed_; }

    bool read(unsigned long position, unsigned char* buffer, unsigned long size) {
        if (changed_) return false;
        const bool whole = read_fully(position, buffer, size);
        // Also after a failed read: a file cut short reads past its end.
        struct stat now {};
        if (::fstat(fd_.get(), &now) != 0 || !same(now)) {
            changed_ = true;
            return false;
        }
        return whole;
    }

private:
    bool read_fully(unsigned long position, unsigned char* buffer, unsigned long size) const {
        unsigned long done = 0;
        while (done < size) {
            ssize_t n = ::pread(fd_.get(), buffer + done, size - done, static_cast<off_t>(position + done));
            if (n < 0 && errno == EINTR) continue;
            // A short block would leave PDFium reading bytes we never filled.
            if (n <= 0) return false;
            done += static_cast<unsigned long>(n);
        }
        return true;
    }

    // The inode cannot change under a descriptor; its size and content time
    // can. Not the change time: a file replaced by a rename loses its name,
    // which moves that time, and stays whole.
    bool same(const struct stat& now) const {
        return now.st_size == opened_.st_size && now.st_mtim.tv_sec == opened_.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
    }

    platform::Fd fd_;
    struct stat opened_ {};
    bool changed_ = false;
};

int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
    return static_cast<DocumentFile*>(param)->read(position, buffer, size) ? 1 : 0;
}

// Members are declared so that destruction runs in the order PDFium needs:
// form environment, then the document, then the file it reads.
struct LoadedDocument {
    LoadedDocument(OpenedFile opened, std::string file_path)
        : path(std::move(file_path)), identity(opened.identity), file(std::move(opened.fd)) {}
    std::string path;
    FileIdentity identity;
    DocumentFile file;
    FPDF_FILEACCESS access{};
    std::unique_ptr<FPDF_FORMFILLINFO> form_info;
    DocumentHandle document;
    FormHandle form;
};

// The most pages a document may have: page numbers are 16-bit throughout.
constexpr int MAX_PAGES = 65535;

const char* file_changed_description() { return "the file changed on disk while it was read"; }

const char* load_error_description(unsigned long code) {
    switch (code) {
        case FPDF_ERR_FILE: return "file not found or could not be opened";
        case FPDF_ERR_FORMAT: return "not a PDF file or corrupted";
        case FPDF_ERR_PASSWORD: return "the document is protected by a password";
        case FPDF_ERR_SECURITY: return "unsupported security scheme";
        case FPDF_ERR_PAGE: return "page not found or content error";
        default: return "unknown error";
    }
}

class Worker {
public:
    Worker(Result<Pdfium> binding, FileChanged on_file_changed, PdfPoster poster, FileOpening opening)
        : binding_(std::move(binding)), poster_(std::move(poster)), opening_(std::move(opening)) {
        // Without a watch the documents still refuse a changed file; nobody
        // is told to read it again.
        if (!on_file_changed || !binding_) return;
        if (auto watch = FileWatch::create(FILE_WATCH_QUIET, std::move(on_file_changed))) watch_ = std::move(*watch);
    }

    void serve(PdfRequest& request) {
        std::visit([this](auto& r) { serve(r); }, request.value);
    }

private:
    // The file is opened on a thread of its own. One that answers within a
    // moment is served in its turn, as every request is; one that does not
    // waits aside while the worker goes on, and its Open is answered once
    // the file is there (FileOpened).
    void serve(PdfRequest::Open& r) {
        if (!binding_) {
            std::move(r.reply).send(binding_.error());
            return;
        }
        const std::string bytes = paths::to_bytes(r.path);
        if (bytes.find('\0') != std::string::npos) {
            std::move(r.reply).send(open_failed(r.path, "the path holds a zero byte"));
            return;
        }
        struct Handoff {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<FileOpenResult> file;
            bool aside = false;
        };
        auto handoff = std::make_shared<Handoff>();
        const std::uint64_t ticket = next_ticket_++;
        open_in_background(opening_.opener, bytes, opening_.patience,
                           [handoff, poster = poster_, ticket](FileOpenResult file) {
                               std::unique_lock lock(handoff->mutex);
                               if (!handoff->aside) {
                                   handoff->file.emplace(std::move(file));
                                   handoff->ready.notify_all();
                                   return;
                               }
                               lock.unlock();
                               // A worker that has ended drops it, and the file closes.
                               (void)poster.post(PdfRequest::FileOpened{ticket, std::move(file)});
                           });
        Parked open{r.path, std::move(r.reply)};
        std::unique_lock lock(handoff->mutex);
        if (handoff->ready.wait_for(lock, opening_.moment, [&] { return handoff->file.has_value(); })) {
            FileOpenResult file = std::move(*handoff->file);
            lock.unlock();
            finish_open(open, std::move(file));
            return;
        }
        handoff->aside = true;
        lock.unlock();
        parked_.emplace(ticket, std::move(open));
    }

    void serve(PdfRequest::FileOpened& r) {
        auto parked = parked_.extract(r.ticket);
        if (!parked.empty()) finish_open(parked.mapped(), std::move(r.file));
    }

    // Opens waiting for their file, by ticket.
    struct Parked {
        std::string path;
        OneShotSender<OpenResult> reply;
    };

    void finish_open(Parked& open, FileOpenResult file) {
        const bool answered = !file.timed_out;
        const std::optional<FileIdentity> found = file.found;
        OpenResult result = load(open.path, std::move(file));
        // The file last asked for stays watched when it failed to open: a
        // download or a LaTeX run may finish it a moment later. Not one that
        // never answered: watching it would ask it again, here.
        if (answered) {
            last_open_ = open.path;
            last_found_ = found;
            update_watch();
        }
        std::move(open.reply).send(std::move(result));
    }

    void serve(PdfRequest::Render& r) {
        RenderResult result = render(r.doc_id, r.page_index, r.width);
        std::move(r.reply)(std::move(result));
    }

    void serve(PdfRequest::GetText& r) { std::move(r.reply).send(text(r.doc_id, r.page_index)); }

    void serve(PdfRequest::GetLinks& r) { std::move(r.reply).send(links(r.doc_id, r.page_index)); }

    void serve(PdfRequest::Close& r) {
        if (documents_.erase(r.doc_id) == 0) return;
        update_watch();
        // A closed document's pages leave holes all over this thread's heap,
        // which glibc keeps for later; a reader opens one document after
        // another, so give them back to the system now.
        ::malloc_trim(0);
    }

    const Pdfium& api() const { return *binding_; }

    // The watch is set after the file was read; it reports a file that is
    // no longer what was read, so a file replaced meanwhile is not missed.
    void update_watch() {
        if (!watch_) return;
        FileWatch::Expected files;
        if (!last_open_.empty()) files.emplace(last_open_, last_found_);
        // The newest document of a path says what it should be.
        for (auto it = documents_.rbegin(); it != documents_.rend(); ++it)
            files.emplace(it->second->path, it->second->identity);
        watch_->watch_as_read(files);
    }

    static AppError open_failed(const std::string& path, const std::string& cause) {
        return AppError::pdf("failed to open " + paths::display_text(path) + ": " + cause);
    }

    OpenResult load(const std::string& path, FileOpenResult opened) {
        auto failed = [&](const std::string& cause) { return open_failed(path, cause); };
        if (!opened.file) return failed(opened.cause);
        const int fd = opened.file->fd.get();
        auto doc = std::make_unique<LoadedDocument>(std::move(*opened.file), path);

        off_t length = ::lseek(fd, 0, SEEK_END);
        doc->access.m_FileLen = length < 0 ? 0 : static_cast<unsigned long>(length);
        doc->access.m_GetBlock = read_block;
        doc->access.m_Param = &doc->file;

        FPDF_DOCUMENT raw = api().FPDF_LoadCustomDocument(&doc->access, nullptr);
        if (!raw) return failed(load_error_description(api().FPDF_GetLastError()));
        doc->document = DocumentHandle(api(), raw);

        auto info = std::make_unique<FPDF_FORMFILLINFO>();
        info->version = 2;
        FormHandle form(api(), api().FPDFDOC_InitFormFillEnvironment(raw, info.get()));
        if (form && api().FPDF_GetFormType(raw) != 0) {
            doc->form_info = std::move(info);
            doc->form = std::move(form);
        }
        form.reset();  // no form: the environment goes before its record does

        // Page indices travel as 16 bits; a longer document is refused rather
        // than shown with a wrong count.
        const int listed = api().FPDF_GetPageCount(raw);
        if (listed <= 0) return failed("the document has no pages");
        if (listed > MAX_PAGES) {
            return failed("the document is too long: it has " + std::to_string(listed) + " pages, and at most " +
                          std::to_string(MAX_PAGES) + " can be shown");
        }

        // Sizes come from the page dictionaries, which PDFium reads without
        // parsing any content: loading each page for its size cost as much
        // as parsing the whole document. Every page keeps its place; one
        // whose dictionary cannot be read takes the size of the page before
        // it (or Letter) and answers its error when asked for an image or text.
        std::vector<PageSize> pages;
        for (std::uint16_t i = 0; i < page_count(raw); ++i) {
            FS_SIZEF size{};
            if (api().FPDF_GetPageSizeByIndexF(raw, i, &size))
                pages.push_back({size.width, size.height});
            else
                pages.push_back(pages.empty() ? PageSize{612.0f, 792.0f} : pages.back());
        }

        if (doc->file.changed()) return failed(file_changed_description());

        // Kept before answering: an answer nobody waits for leaves the
        // document open under an id nobody knows, never a dangling one.
        const std::uint64_t id = next_id_++;
        documents_.emplace(id, std::move(doc));
        auto count = static_cast<std::uint16_t>(pages.size());
        return OpenedDocument{std::move(pages), id, count};
    }

    std::uint16_t page_count(FPDF_DOCUMENT document) const {
        return static_cast<std::uint16_t>(api().FPDF_GetPageCount(document));
    }

    LoadedDocument* find(std::uint64_t id) {
        auto it = documents_.find(id);
        return it == documents_.end() ? nullptr : it->second.get();
    }

    static AppError unknown_document(std::uint64_t id) {
        return AppError::message("unknown document " + std::to_string(id));
    }

    Result<PageHandle> load_page(const LoadedDocument& doc, std::uint16_t index) const {
        const std::uint16_t count = page_count(doc.document.get());
        if (index >= count) {
            return AppError::pdf("page " + std::to_string(index) + ": index out of bounds (the document has " +
                                 std::to_string(count) + " pages)");
        }
        PageHandle page(api(), api().FPDF_LoadPage(doc.document.get(), index));
        if (!page) return AppError::pdf("page " + std::to_string(index) + ": PDFium could not load the page");
        return page;
    }

    // Work on a document whose file changed on disk answers that, never what
    // PDFium made of the other file's bytes (a blank page, no text).
    template <typename Work>
    auto unchanged(const LoadedDocument& doc, std::uint16_t index, Work work) -> decltype(work()) {
        auto changed = [&] {
            return AppError::pdf("page " + std::to_string(index) + ": " + file_changed_description());
        };
        if (doc.file.changed()) return changed();
        auto result = work();
        if (doc.file.changed()) return changed();
        return result;
    }

    RenderResult render(std::uint64_t id, std::uint16_t index, std::uint32_t width) {
        LoadedDocument* doc = find(id);
        if (!doc) return unknown_document(id);
        return unchanged(*doc, index,
                         [&] { return render_page_png(api(), doc->document.get(), doc->form.get(), index, width); });
    }

    TextResult text(std::uint64_t id, std::uint16_t index) {
        LoadedDocument* doc = find(id);
        if (!doc) return unknown_document(id);
        return unchanged(*doc, index, [&] { return text_of(*doc, index); });
    }

    TextResult text_of(const LoadedDocument& doc, std::uint16_t index) {
        auto page = load_page(doc, index);
        if (!page) return std::move(page).error();
        const PageFrame frame = page_frame(api(), page->get());
        TextPageHandle text_page(api(), api().FPDFText_LoadPage(page->get()));
        if (!text_page) {
            return AppError::pdf("text of page " + std::to_string(index) + ": PDFium could not load the page's text");
        }
        return page_text_runs(api(), text_page.get(), frame);
    }

    LinksResult links(std::uint64_t id, std::uint16_t index) {
        LoadedDocument* doc = find(id);
        if (!doc) return unknown_document(id);
        return unchanged(*doc, index, [&] { return links_of(*doc, index); });
    }

    LinksResult links_of(const LoadedDocument& doc, std::uint16_t index) {
        auto page = load_page(doc, index);
        if (!page) return std::move(page).error();
        const PageFrame frame = page_frame(api(), page->get());
        std::vector<PageLink> result;
        int position = 0;
        FPDF_LINK link = nullptr;
        while (api().FPDFLink_Enumerate(page->get(), &position, &link) && link) {
            if (auto l = build_page_link(api(), doc.document.get(), link, frame)) result.push_back(std::move(*l));
        }
        return result;
    }

    Result<Pdfium> binding_;
    std::map<std::uint64_t, std::unique_ptr<LoadedDocument>> documents_;
    std::uint64_t next_id_ = 1;
    std::unique_ptr<FileWatch> watch_;
    std::string last_open_;
    std::optional<FileIdentity> last_found_;

    std::map<std::uint64_t, Parked> parked_;
    std::uint64_t next_ticket_ = 1;
    PdfPoster poster_;
    FileOpening opening_;
};

}  // namespace

void pdf_worker_loop(PdfReceiver receiver, std::vector<std::filesystem::path> search_folders,
                     FileChanged on_file_changed, FileOpening opening) {
    serve_pdf_requests(std::move(receiver), bind_pdfium(search_folders), std::move(on_file_changed),
                       std::move(opening));
}

void serve_pdf_requests(PdfReceiver receiver, Result<Pdfium> binding, FileChanged on_file_changed,
                        FileOpening opening) {
    // An Open still waiting for its file when the worker ends is dropped with
    // the worker: its client hears that the worker is not running.
    Worker worker(std::move(binding), std::move(on_file_changed), receiver.poster(), std::move(opening));
    while (auto request = receiver.receive()) {
        worker.serve(*request);
    }
    // The worker's documents close here; then the receiver goes, discarding
    // anything still queued.
}

void pdf_worker_entry(PdfReceiver receiver, std::vector<std::filesystem::path> search_folders,
                      FileChanged on_file_changed, FileOpening opening) {
    pthread_setname_np(pthread_self(), "pdf-worker");
    try {
        pdf_worker_loop(std::move(receiver), std::move(search_folders), std::move(on_file_changed),
                        std::move(opening));
    } catch (...) {
        // An abnormal end: the receiver went with the unwound stack, so every
        // client now answers "PDF worker is not running".
    }
}

Result<PdfWorker> spawn_pdf_worker(std::vector<std::filesystem::path> search_folders, FileChanged on_file_changed,
                                   FileOpening opening) {
    auto [engine, receiver] = make_pdf_channel();
    try {
        std::thread thread(pdf_worker_entry, std::move(receiver), std::move(search_folders),
                           std::move(on_file_changed), std::move(opening));
        return PdfWorker{std::move(engine), std::move(thread)};
    } catch (const std::system_error& e) {
        // The system's error alone: the caller says what failed.
        return AppError::message(e.code().message());
    }
}

}  // namespace korvelin::pdf
