// Jumps through a document, run by hand through bench/jump.sh: the time from
// the last move of the view until the page it landed on is drawn, through the
// real "pdf-worker" thread, with the requests the page sends: each view builds
// the page landed on and one on each side, asks their images in page order and
// (unless --fifo) names them to the worker, landed page first.
//
//   jump_bench PDF [--width PX] [--pdfium DIR] [--fifo] [--runs N]
//
// Prints, for a single jump, a burst of five jumps 0.35 s apart and a scroll
// bar dragged through the document (a new view every 16 ms for a second), the
// median time to the landed page and how many images were drawn meanwhile.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pdf/engine.hpp"
#include "pdf/pdfium.hpp"

namespace {

using namespace korvelin;
using namespace korvelin::pdf;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string pdf;
    std::uint32_t width = 1200;
    std::filesystem::path pdfium;
    bool fifo = false;
    int runs = 5;
};

// One document's worth of views; the answers of its renders.
class Reader {
public:
    Reader(const PdfEngine& engine, std::uint64_t doc, bool fifo, std::uint32_t width)
        : engine_(engine), doc_(doc), fifo_(fifo), width_(width) {}

    // The view now shows `landed` (0-based): its new pages are asked for.
    void show(std::uint16_t landed, std::uint16_t pages) {
        std::vector<std::uint16_t> built;
        for (int p = landed - 1; p <= landed + 1; ++p) {
            if (p >= 0 && p < pages) built.push_back(static_cast<std::uint16_t>(p));
        }
        if (!fifo_) {
            std::vector<std::uint16_t> order{landed};
            for (auto p : built) {
                if (p != landed) order.push_back(p);
            }
            (void)engine_.want_pages(doc_, order);
        }
        for (auto p : built) {
            if (std::find(asked_.begin(), asked_.end(), p) != asked_.end()) continue;
            asked_.push_back(p);
            (void)engine_.send(PdfRequest::Render{doc_, p, width_, RenderReply([this, p](RenderResult result) {
                                                      std::lock_guard lock(mutex_);
                                                      if (!result) return;
                                                      ++drawn_;
                                                      drawn_pages_.push_back(p);
                                                      changed_.notify_all();
                                                  })});
        }
        // A page that left the view is asked anew when it comes back.
        std::erase_if(asked_, [&](auto p) { return std::find(built.begin(), built.end(), p) == built.end(); });
    }

    // Waits until `page` is drawn; the time it took from `since`.
    double wait_drawn(std::uint16_t page, Clock::time_point since) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return std::find(drawn_pages_.begin(), drawn_pages_.end(), page) != drawn_pages_.end();
        });
        return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    }

    int drawn() {
        std::lock_guard lock(mutex_);
        return drawn_;
    }

private:
    const PdfEngine& engine_;
    std::uint64_t doc_;
    bool fifo_;
    std::uint32_t width_;
    std::vector<std::uint16_t> asked_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint16_t> drawn_pages_;
    int drawn_ = 0;
};

std::optional<OpenedDocument> open(const PdfEngine& engine, const std::string& path) {
    auto [tx, rx] = make_one_shot<OpenResult>();
    if (!engine.send(PdfRequest::Open{path, std::move(tx)})) return std::nullopt;
    auto answer = std::move(rx).wait();
    if (!answer || !*answer) {
        std::fprintf(stderr, "open failed: %s\n", answer ? answer->error().text().c_str() : "no answer");
        return std::nullopt;
    }
    return std::move(**answer);
}

struct Figure {
    double ms;
    int drawn;
};

// Runs `moves` (the landed page of each view and the time after the start it
// comes at) on a fresh open of the document; the time from the last move to
// its landed page.
Figure run(const PdfEngine& engine, const Options& options,
           const std::vector<std::pair<std::uint16_t, double>>& moves) {
    auto doc = open(engine, options.pdf);
    if (!doc) std::exit(1);
    Figure figure{};
    {
        Reader reader(engine, doc->doc_id, options.fifo, options.width);
        const auto start = Clock::now();
        Clock::time_point last = start;
        for (auto [page, at] : moves) {
            std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(at));
            last = Clock::now();
            reader.show(page, doc->page_count);
        }
        figure.ms = reader.wait_drawn(moves.back().first, last);
        figure.drawn = reader.drawn();
        // Whatever is still queued is answered (undrawn) by the close before
        // the reader goes.
        (void)engine.send(PdfRequest::Close{doc->doc_id});
        auto [tx, rx] = make_one_shot<OpenResult>();
        (void)engine.send(PdfRequest::Open{"/nonexistent", std::move(tx)});
        (void)std::move(rx).wait();
    }
    return figure;
}

void report(const char* name, const PdfEngine& engine, const Options& options,
            const std::vector<std::pair<std::uint16_t, double>>& moves) {
    std::vector<Figure> figures;
    for (int i = 0; i < options.runs; ++i) figures.push_back(run(engine, options, moves));
    std::sort(figures.begin(), figures.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
    const Figure& median = figures[figures.size() / 2];
    std::printf("%-28s %8.0f ms to the landed page (median of %d; %d images drawn)\n", name, median.ms, options.runs,
                median.drawn);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(2);
            return argv[++i];
        };
        if (arg == "--width") options.width = static_cast<std::uint32_t>(std::stoul(value()));
        else if (arg == "--pdfium") options.pdfium = value();
        else if (arg == "--fifo") options.fifo = true;
        else if (arg == "--runs") options.runs = std::stoi(value());
        else options.pdf = arg;
    }
    if (options.pdf.empty()) {
        std::fprintf(stderr, "usage: jump_bench PDF [--width PX] [--pdfium DIR] [--fifo] [--runs N]\n");
        return 2;
    }
    // The build tree's own, beside the executable, unless told otherwise.
    if (options.pdfium.empty()) {
        options.pdfium = std::filesystem::canonical("/proc/self/exe").parent_path() / PDFIUM_FOLDER;
    }
    auto worker = spawn_pdf_worker({options.pdfium});
    if (!worker) {
        std::fprintf(stderr, "%s\n", worker.error().text().c_str());
        return 1;
    }
    const PdfEngine& engine = worker->engine;
    auto doc = open(engine, options.pdf);
    if (!doc) return 1;
    const auto pages = doc->page_count;
    if (pages < 200) {
        std::fprintf(stderr, "the document needs at least 200 pages\n");
        return 1;
    }

    std::printf("%s, %u pages, %u px wide, %s\n", options.pdf.c_str(), pages, options.width,
                options.fifo ? "pages not named (arrival order)" : "pages named to the worker");
    {
        // What one page costs: the median of a few renders of pages not drawn before.
        std::vector<double> took;
        for (std::uint16_t page = 200; page < 200 + 5; ++page) {
            auto [tx, rx] = make_one_shot<RenderResult>();
            auto reply = std::make_shared<OneShotSender<RenderResult>>(std::move(tx));
            const auto start = Clock::now();
            (void)engine.send(PdfRequest::Render{doc->doc_id, page, options.width, RenderReply([reply](RenderResult r) {
                                                     std::move(*reply).send(std::move(r));
                                                 })});
            (void)std::move(rx).wait();
            took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(took.begin(), took.end());
        std::printf("%-28s %8.0f ms (median of %zu)\n", "one page image", took[took.size() / 2], took.size());
    }
    report("single jump", engine, options, {{89, 0}});
    report("five jumps 0.35 s apart", engine, options, {{14, 0}, {34, 350}, {74, 700}, {129, 1050}, {89, 1400}});
    std::vector<std::pair<std::uint16_t, double>> drag;
    for (int frame = 0; frame <= 60; ++frame) drag.emplace_back(static_cast<std::uint16_t>(frame * 3), frame * 16.0);
    report("scroll bar dragged 180 pages", engine, options, drag);
    (void)engine.send(PdfRequest::Close{doc->doc_id});

    auto thread = std::move(worker->thread);
    {
        auto last = std::move(worker->engine);  // the worker ends with its last sender
    }
    thread.join();
    return 0;
}
