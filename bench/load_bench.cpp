// Native load, run by hand through bench/load.sh: resident memory of the
// process (from /proc/self/statm, peaks from VmHWM) around a large document's
// life in the worker, and the times of opening it and of the widest render of
// a 200 x 200 inch page, all through the real "pdf-worker" thread.
//
//   load_bench BIG_PDF HUGE_PDF [--render N] [--pdfium DIR] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pdf/engine.hpp"
#include "pdf/pdfium.hpp"

namespace {

using namespace korvelin;
using namespace korvelin::pdf;
namespace fs = std::filesystem;

struct Paths {
    std::string big;
    std::string huge;
};
// The benchmark callbacks take only a State, so paths and sender live in globals.
Paths g_paths;                      // the benchmark callbacks take no context
// Optional, so main can drop the last sender by resetting it.
std::optional<PdfEngine> g_engine;  // the worker's sender, for the same reason

double mib(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The second field of statm is resident pages: 25,600 pages of 4096 bytes is 100 MiB. If the file
// cannot be read, resident stays 0.
long rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The peak resident size since the last reset_peak().
long peak_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is given in kB. atol skips the blanks after the label.
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6) * 1024;
    }
    return -1;
}

// Writing 5 to clear_refs resets the process's peak resident size, the VmHWM that peak_bytes
// reads.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

OpenResult open(const std::string& path) {
    auto [tx, rx] = make_one_shot<OpenResult>();
    // A refused send and a reply that never comes both become the same error.
    if (!g_engine->send(PdfRequest::Open{path, std::move(tx)})) return worker_not_running();
    auto answer = std::move(rx).wait();
    return answer ? std::move(*answer) : OpenResult(worker_not_running());
}

RenderResult render(std::uint64_t id, std::uint16_t page, std::uint32_t width) {
    auto [tx, rx] = make_one_shot<RenderResult>();
    // The reply moves its result into the one-shot, and wait() blocks on it.
    auto sender = std::make_shared<OneShotSender<RenderResult>>(std::move(tx));
    if (!g_engine->send(PdfRequest::Render{
            id, page, width, RenderReply([sender](RenderResult r) { std::move(*sender).send(std::move(r)); })})) {
        return worker_not_running();
    }
    auto answer = std::move(rx).wait();
    return answer ? std::move(*answer) : RenderResult(worker_not_running());
}

// Close has no answer; an Open behind it answers only once the Close was served.
void close_and_settle(std::uint64_t id) {
    g_engine->send(PdfRequest::Close{id});
    (void)open("/nonexistent/settle.pdf");
}

// Only the Open is timed. The paused close and settle leave no document open when the next
// iteration starts.
void BM_Open5000(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = open(g_paths.big);
        if (!doc) {
            state.SkipWithError(doc.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(doc->pages.data());
        state.PauseTiming();
        close_and_settle(doc->doc_id);
        state.ResumeTiming();
    }
}

void BM_RenderPage(benchmark::State& state) {
    auto doc = open(g_paths.big);
    if (!doc) {
        state.SkipWithError(doc.error().text().c_str());
        return;
    }
    std::uint16_t page = 0;
    for (auto _ : state) {
        auto png = render(doc->doc_id, page, 1224);
        if (!png) state.SkipWithError(png.error().text().c_str());
        // Walks every page, wrapping: with 5000 pages, page 4999 is followed by page 0.
        page = static_cast<std::uint16_t>((page + 1) % doc->page_count);
    }
    close_and_settle(doc->doc_id);
}

void BM_RenderWidest(benchmark::State& state) {
    auto doc = open(g_paths.huge);
    if (!doc) {
        state.SkipWithError(doc.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        auto png = render(doc->doc_id, 0, 8192);
        if (!png) state.SkipWithError(png.error().text().c_str());
    }
    close_and_settle(doc->doc_id);
}

void row(const char* what, long bytes, long base) {
    std::printf("  %-46s %8.1f MiB  (%+.1f)\n", what, mib(bytes), mib(bytes - base));
}

// The resident size at each step of two open-render-close cycles of the big
// document, then around the widest render.
int memory_table(int pages_to_render) {
    (void)open("/nonexistent/bind.pdf");  // PDFium bound and initialised
    // Taken after the bind Open, so PDFium's own load is not counted in the changes.
    const long base = rss_bytes();
    std::printf("resident memory (statm), change against the worker with PDFium bound:\n");
    row("worker started, PDFium bound", base, base);
    // A second cycle shows whether closing returns memory, or whether it stays held and the cycle
    // grows past the first.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        auto doc = open(g_paths.big);
        if (!doc) {
            std::fprintf(stderr, "%s\n", doc.error().text().c_str());
            return 1;
        }
        const std::string n = std::to_string(cycle);
        row(("cycle " + n + ": " + std::to_string(doc->page_count) + " pages open").c_str(), rss_bytes(), base);
        for (int i = 0; i < pages_to_render; ++i) {
            // If more renders are asked for than the document has pages, the pages wrap around.
            auto png = render(doc->doc_id, static_cast<std::uint16_t>(i % doc->page_count), 1224);
            if (!png) {
                std::fprintf(stderr, "%s\n", png.error().text().c_str());
                return 1;
            }
        }
        row(("cycle " + n + ": after rendering " + std::to_string(pages_to_render) + " pages at 1224 px").c_str(),
            rss_bytes(), base);
        close_and_settle(doc->doc_id);
        row(("cycle " + n + ": closed").c_str(), rss_bytes(), base);
    }
    // What the allocator keeps for reuse rather than what is still in use.
    ::malloc_trim(0);
    row("after malloc_trim(0)", rss_bytes(), base);

    auto huge = open(g_paths.huge);
    if (!huge) {
        std::fprintf(stderr, "%s\n", huge.error().text().c_str());
        return 1;
    }
    const long before = rss_bytes();
    // Reset just before the render, so the peak is that of this render alone.
    reset_peak();
    auto png = render(huge->doc_id, 0, 8192);
    const long peak = peak_bytes();
    if (!png) {
        std::printf("  widest render refused: %s\n", png.error().text().c_str());
    } else {
        row("200 x 200 in page open", before, base);
        row("peak during its 8192 x 8192 render", peak, base);
        std::printf("  %-46s %8.1f MiB\n", "  its PNG", mib(static_cast<long>(png->size())));
    }
    // Assigning an empty image drops the PNG buffer before the next reading.
    png = RenderResult(std::vector<std::uint8_t>{});
    row("after the render, PNG released", rss_bytes(), base);
    close_and_settle(huge->doc_id);
    row("closed", rss_bytes(), base);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs first and takes its own flags out of argc and argv, so the loop below sees only the
    // tool's.
    benchmark::Initialize(&argc, argv);
    fs::path pdfium_dir = fs::canonical("/proc/self/exe").parent_path() / PDFIUM_FOLDER;
    int pages_to_render = 1000;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--render" && i + 1 < argc) {
            pages_to_render = std::atoi(argv[++i]);
        } else if (arg == "--pdfium" && i + 1 < argc) {
            pdfium_dir = argv[++i];
        } else {
            files.push_back(arg);
        }
    }
    // Exactly two paths, in order: the big document first, then the huge one.
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: load_bench BIG_PDF HUGE_PDF [--render N] [--pdfium DIR]\n");
        return 2;
    }
    g_paths = {files[0], files[1]};

    auto worker = spawn_pdf_worker({pdfium_dir});
    if (!worker) {
        std::fprintf(stderr, "%s\n", worker.error().text().c_str());
        return 1;
    }
    g_engine = std::move(worker->engine);
    // The memory table runs before any benchmark, so its base is not raised by benchmark
    // allocations.
    if (const int failed = memory_table(pages_to_render)) return failed;
    std::printf("\n");

    benchmark::RegisterBenchmark("open_5000_pages", BM_Open5000)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("render_page_1224px", BM_RenderPage)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("render_200in_page_8192px", BM_RenderWidest)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();

    // The worker ends only once its last sender is gone, so the reset must come before the join.
    g_engine.reset();  // the last sender: the worker ends
    worker->thread.join();
    return 0;
}
