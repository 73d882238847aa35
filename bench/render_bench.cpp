// Render benchmark, run by hand through bench/render.sh: the same text pages
// at one width through PDFium's raster alone, our row filter alone, our
// DEFLATE alone, the whole render_page_png, and through pdftoppm and
// mutool draw, with the ratios, in one run.
//
//   render_bench PDF [--width N] [--pdfium DIR] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pdf/pdfium.hpp"
#include "pdf/png.hpp"
#include "pdf/renderer.hpp"

// The calling process's environment, handed unchanged to every command that time_command spawns.
extern char** environ;

namespace {

using namespace korvelin;
using namespace korvelin::pdf;
namespace fs = std::filesystem;

// One page, rasterised once in main before any benchmark runs, so that the filter and DEFLATE
// benchmarks time only their own stage on fixed input.
struct Page {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;    // PDFium's RGBA bitmap
    std::vector<std::uint8_t> filtered;  // its filtered rows
};

// State shared by all benchmarks. bytes must outlive doc, because access.m_Param points at it and
// PDFium reads the file through get_block on demand.
struct Setup {
    Pdfium api;
    std::string bytes;
    FPDF_FILEACCESS access{};
    DocumentHandle doc;
    // Overwritten by main with the --width value.
    std::uint32_t width = 1224;
    std::vector<Page> pages;
};

// Set only after every page is prepared and before RunSpecifiedBenchmarks, so the callbacks never
// see it half filled.
Setup* g_setup = nullptr;  // the benchmark callbacks take no context

// PDFium's read callback: it returns 0 for any range that runs past the end. The test subtracts
// instead of adding, so position + size cannot overflow; with 100 bytes, position 90 and size 20
// fail, since 20 > 10.
int get_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
    const auto* bytes = static_cast<const std::string*>(param);
    if (position > bytes->size() || size > bytes->size() - position) return 0;
    std::memcpy(buf, bytes->data() + position, size);
    return 1;
}

// What render_page_png does before encoding, for one page: PDFium's share.
void raster(const Setup& s, int index, Page* keep) {
    // Loads the page and creates the bitmap on every call, so the raster timing includes page load
    // and bitmap allocation.
    PageHandle page(s.api, s.api.FPDF_LoadPage(s.doc.get(), index));
    const float pw = s.api.FPDF_GetPageWidthF(page.get());
    const float ph = s.api.FPDF_GetPageHeightF(page.get());
    // Fits the page to the target width. A 612 by 792 point page at 1224 px gives a scale of 2.0
    // and a 1224 by 1584 bitmap.
    const float scale = static_cast<float>(s.width) / pw;
    const int bw = static_cast<int>(std::lround(pw * scale));
    const int bh = static_cast<int>(std::lround(ph * scale));
    BitmapHandle bitmap(s.api, s.api.FPDFBitmap_CreateEx(bw, bh, FPDFBitmap_BGRA, nullptr, 0));
    // The page is drawn over the bitmap's existing contents, so this fill makes the blank areas
    // white.
    s.api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, bw, bh, 0xFFFFFFFF);
    // FPDF_REVERSE_BYTE_ORDER makes PDFium write RGBA instead of BGRA, which is the order the PNG
    // functions are given. FPDF_ANNOT draws annotations too.
    s.api.FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, bw, bh, 0, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
    const auto* buf = static_cast<const std::uint8_t*>(s.api.FPDFBitmap_GetBuffer(bitmap.get()));
    // Keeps the buffer fetch from being optimised away when keep is null and nothing else reads
    // it.
    benchmark::DoNotOptimize(buf);
    if (keep) {
        keep->width = bw;
        keep->height = bh;
        // Copied before the handles go out of scope at the end of the function, which releases the
        // bitmap.
        keep->pixels.assign(buf, buf + static_cast<std::size_t>(s.api.FPDFBitmap_GetStride(bitmap.get())) * bh);
    }
}

// One iteration renders every page; main later divides the per-iteration time by the page count.
void BM_PdfiumRaster(benchmark::State& state) {
    for (auto _ : state) {
        for (std::size_t i = 0; i < g_setup->pages.size(); ++i) raster(*g_setup, static_cast<int>(i), nullptr);
    }
}

void BM_Filter(benchmark::State& state) {
    for (auto _ : state) {
        for (const Page& p : g_setup->pages) {
            // Rows are taken as tightly packed RGBA: width * 4 bytes each.
            auto rows = png_filter_rows(p.pixels.data(), p.width, p.height, std::size_t(p.width) * 4);
            benchmark::DoNotOptimize(rows.data());
        }
    }
}

void BM_Deflate(benchmark::State& state) {
    for (auto _ : state) {
        for (const Page& p : g_setup->pages) {
            // Compresses the filtered rows prepared in main, so that neither rasterising nor
            // filtering is timed here.
            auto stream = png_deflate_zlib(p.filtered);
            benchmark::DoNotOptimize(stream->data());
        }
    }
}

void BM_Encode(benchmark::State& state) {
    // The argument becomes max_threads. Registration runs it with 1 and 0, reported as encode/1
    // and encode/0; main prints them as one thread and all threads.
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        for (const Page& p : g_setup->pages) {
            auto png = encode_png_rgba(p.pixels.data(), p.width, p.height, std::size_t(p.width) * 4,
                                       {.max_threads = threads});
            benchmark::DoNotOptimize(png->data());
        }
    }
}

void BM_RenderPagePng(benchmark::State& state) {
    for (auto _ : state) {
        for (std::size_t i = 0; i < g_setup->pages.size(); ++i) {
            auto png = render_page_png(g_setup->api, g_setup->doc.get(), nullptr, static_cast<std::uint16_t>(i),
                                       g_setup->width);
            // Stops this benchmark at the first failed page, so no per-page figure comes from a
            // partial document.
            if (!png) {
                state.SkipWithError(png.error().text().c_str());
                return;
            }
            benchmark::DoNotOptimize(png->data());
        }
    }
}

// Keeps each benchmark's wall time per iteration (all pages), in ms.
class Capture : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    // Converts each run's adjusted real time from its own unit to milliseconds. A run reported as
    // 0.0025 s becomes 0.0025 * 1000 / 1 = 2.5. Keys are names such as "encode/1", and a later run
    // with the same name overwrites an earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            ms[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                       benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                       benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        // Still prints the usual console table after recording.
        ConsoleReporter::ReportRuns(runs);
    }
};

// Best wall time of a few runs of a command, in ms; negative when it fails.
double time_command(const std::vector<std::string>& args, int runs) {
    // The pointers stay valid as long as args does; the list ends in nullptr, as posix_spawnp
    // requires.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Stays -1 until a run succeeds. Any failing run returns -1 at once, discarding earlier good
    // times.
    double best = -1;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both stdout and stderr go to /dev/null, so the tools' output neither mixes with the
        // report nor costs terminal time inside the timing.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Searches PATH for the tool. A missing tool gives either a nonzero rc or a failed exit
        // status, and both give -1.
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        int status = 0;
        // The timing covers the spawn, the tool's whole run and the wait.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pdf_path;
    // The default library folder sits next to the executable, found through /proc/self/exe.
    fs::path pdfium_dir = fs::canonical("/proc/self/exe").parent_path() / PDFIUM_FOLDER;
    std::uint32_t width = 1224;
    // Runs after benchmark::Initialize has removed its own flags. Anything else that is not a flag
    // with a value becomes the PDF path, and the last one wins, so a trailing "--width" with no
    // value is taken as the path.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--width" && i + 1 < argc) {
            width = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (arg == "--pdfium" && i + 1 < argc) {
            pdfium_dir = argv[++i];
        } else {
            pdf_path = arg;
        }
    }
    if (pdf_path.empty()) {
        std::fprintf(stderr, "usage: render_bench PDF [--width N] [--pdfium DIR]\n");
        return 2;
    }

    auto bound = bind_pdfium({pdfium_dir});
    if (!bound) {
        std::fprintf(stderr, "%s\n", bound.error().text().c_str());
        return 1;
    }
    Setup setup;
    setup.api = *bound;
    setup.width = width;
    std::ifstream in(pdf_path, std::ios::binary);
    // Reads the whole file into memory. A file that cannot be read leaves bytes empty, and the
    // load below then fails with "cannot open".
    setup.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    setup.access.m_FileLen = setup.bytes.size();
    setup.access.m_GetBlock = get_block;
    setup.access.m_Param = &setup.bytes;
    setup.doc = DocumentHandle(setup.api, setup.api.FPDF_LoadCustomDocument(&setup.access, nullptr));
    if (!setup.doc) {
        std::fprintf(stderr, "cannot open %s\n", pdf_path.c_str());
        return 1;
    }
    // Prepares each page once, keeping PDFium's pixels and the filtered rows that BM_Deflate
    // compresses.
    const int count = setup.api.FPDF_GetPageCount(setup.doc.get());
    setup.pages.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Page& p = setup.pages[static_cast<std::size_t>(i)];
        raster(setup, i, &p);
        p.filtered = png_filter_rows(p.pixels.data(), p.width, p.height, std::size_t(p.width) * 4);
    }
    g_setup = &setup;
    std::printf("%d pages of %s at %u px wide (%d x %d), %u hardware threads\n", count, pdf_path.c_str(), width,
                setup.pages[0].width, setup.pages[0].height, std::thread::hardware_concurrency());

    benchmark::RegisterBenchmark("pdfium_raster", BM_PdfiumRaster)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("filter_1_thread", BM_Filter)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("deflate_1_thread", BM_Deflate)->Unit(benchmark::kMillisecond);
    // Registered twice, under the names encode/1 and encode/0, which per_page looks up below.
    benchmark::RegisterBenchmark("encode", BM_Encode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("render_page_png", BM_RenderPagePng)->Unit(benchmark::kMillisecond);
    Capture capture;
    benchmark::RunSpecifiedBenchmarks(&capture);

    // A folder per process id, so parallel runs do not clash; it is removed once both tools have
    // run.
    const fs::path out = fs::temp_directory_path() / ("korvelin-render-bench-" + std::to_string(getpid()));
    fs::create_directories(out);
    const std::string w = std::to_string(width);
    // Each tool draws the whole document three times and keeps its best wall time.
    const double pdftoppm = time_command(
        {"pdftoppm", "-png", "-scale-to-x", w, "-scale-to-y", "-1", pdf_path, (out / "p").string()}, 3);
    const double mutool = time_command({"mutool", "draw", "-w", w, "-o", (out / "m%d.png").string(), pdf_path}, 3);
    fs::remove_all(out);

    const double n = count;
    // Divides a benchmark's all-pages time by the page count, giving -1 for a name that never
    // reported.
    const auto per_page = [&](const char* name) {
        const auto it = capture.ms.find(name);
        return it == capture.ms.end() ? -1.0 : it->second / n;
    };
    const double raster_ms = per_page("pdfium_raster");
    const double total_ms = per_page("render_page_png");
    std::printf("\nms per page (%d pages, %u px):\n", count, width);
    std::printf("  PDFium raster alone        %8.2f\n", raster_ms);
    std::printf("  row filter (1 thread)      %8.2f\n", per_page("filter_1_thread"));
    std::printf("  DEFLATE (1 thread)         %8.2f\n", per_page("deflate_1_thread"));
    std::printf("  PNG encode, 1 thread       %8.2f\n", per_page("encode/1"));
    std::printf("  PNG encode, all threads    %8.2f\n", per_page("encode/0"));
    std::printf("  render_page_png total      %8.2f\n", total_ms);
    std::printf("  pdftoppm -png              %8.2f%s\n", pdftoppm / n, pdftoppm < 0 ? "  (failed)" : "");
    std::printf("  mutool draw                %8.2f%s\n", mutool / n, mutool < 0 ? "  (failed)" : "");
    std::printf("ratios:\n");
    // Ratios of per-page times, each compared with the target printed beside it.
    std::printf("  total / raster             %8.2f   (target at most 2)\n", total_ms / raster_ms);
    std::printf("  mutool / total             %8.2f   (target at least 4)\n", mutool / n / total_ms);
    std::printf("  pdftoppm / total           %8.2f   (target at least 10)\n", pdftoppm / n / total_ms);
    return 0;
}
