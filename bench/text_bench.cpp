// Text and link benchmark, run by hand through bench/text.sh: every page of
// the given PDFs (files or folders) through the real "pdf-worker" thread,
// GetText and GetLinks timed per page: the first call (what a reader meets:
// PDFium parses some of a page's objects on first use only) and the best of
// RUNS. Prints the pages over the threshold, the slowest pages of each kind
// and the totals.
//
//   text_bench PATH... [--runs N] [--over MS] [--top N] [--pdfium DIR] [--tsv FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine.hpp"
#include "pdf/pdfium.hpp"

namespace {

using namespace korvelin;
using namespace korvelin::pdf;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds the request around a fresh sender, sends it and blocks on the receiver. It gives nullopt
// only when the send fails.
template <typename T, typename Make>
std::optional<T> ask(const PdfEngine& engine, Make make) {
    auto [tx, rx] = make_one_shot<T>();
    if (!engine.send(make(std::move(tx)))) return std::nullopt;
    return std::move(rx).wait();
}

// One page's timings. The best fields start at 1e300, so the first measurement replaces them
// through std::min.
struct PageTime {
    std::string file;
    int page = 0;
    double text_ms = 0;  // first call
    double links_ms = 0;
    double text_best_ms = 0;
    double links_best_ms = 0;
    std::size_t runs = 0;
    std::size_t links = 0;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens the file, then for each page alternates GetText and GetLinks repeats times. The first
// repeat is recorded as the first-call time and std::min keeps the best. The document is closed
// after its last page.
void time_file(const PdfEngine& engine, const fs::path& file, int repeats, std::vector<PageTime>& out) {
    auto opened = ask<OpenResult>(engine, [&](OneShotSender<OpenResult> tx) {
        return PdfRequest::Open{file.string(), std::move(tx)};
    });
    // A file that fails to open is skipped and adds no pages.
    if (!opened || !*opened) return;
    const std::uint64_t id = (*opened)->doc_id;
    for (std::uint16_t p = 0; p < (*opened)->page_count; ++p) {
        // page is zero-based here; every printout adds 1.
        PageTime t{file.filename().string(), p, 0, 0, 1e300, 1e300, 0, 0};
        for (int r = 0; r < repeats; ++r) {
            auto start = Clock::now();
            auto text = ask<TextResult>(engine, [&](OneShotSender<TextResult> tx) {
                return PdfRequest::GetText{id, p, std::move(tx)};
            });
            const double text_ms = ms_since(start);
            if (r == 0) t.text_ms = text_ms;
            t.text_best_ms = std::min(t.text_best_ms, text_ms);
            // The run and link counts come from the last reply that succeeded.
            if (text && *text) t.runs = (*text)->size();
            start = Clock::now();
            auto links = ask<LinksResult>(engine, [&](OneShotSender<LinksResult> tx) {
                return PdfRequest::GetLinks{id, p, std::move(tx)};
            });
            const double links_ms = ms_since(start);
            if (r == 0) t.links_ms = links_ms;
            t.links_best_ms = std::min(t.links_best_ms, links_ms);
            if (links && *links) t.links = (*links)->size();
        }
        out.push_back(t);
    }
    (void)engine.send(PdfRequest::Close{id});
}

// Takes pages by value, so sorting by the chosen first-call field leaves the caller's order alone.
void print_top(const char* what, std::vector<PageTime> pages, double PageTime::*first, double PageTime::*best,
               int top) {
    std::sort(pages.begin(), pages.end(), [&](const auto& a, const auto& b) { return a.*first > b.*first; });
    std::printf("slowest %s (first call, best of the runs):\n", what);
    for (int i = 0; i < top && i < static_cast<int>(pages.size()); ++i) {
        const auto& p = pages[static_cast<std::size_t>(i)];
        std::printf("  %9.2f ms %9.2f ms  %s page %d (%zu runs, %zu links)\n", p.*first, p.*best, p.file.c_str(),
                    p.page + 1, p.runs, p.links);
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path pdfium_dir = fs::canonical("/proc/self/exe").parent_path() / PDFIUM_FOLDER;
    int repeats = 1;
    double over_ms = 500;
    int top = 5;
    std::string tsv;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            // A count below 1 becomes 1, so every page gets at least the first call.
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--over" && i + 1 < argc) {
            over_ms = std::atof(argv[++i]);
        } else if (arg == "--top" && i + 1 < argc) {
            top = std::atoi(argv[++i]);
        } else if (arg == "--pdfium" && i + 1 < argc) {
            pdfium_dir = argv[++i];
        } else if (arg == "--tsv" && i + 1 < argc) {
            tsv = argv[++i];
        } else if (fs::is_directory(arg)) {
            // Only .pdf entries directly inside the folder are taken; subfolders are not searched.
            for (const auto& entry : fs::directory_iterator(arg)) {
                if (entry.path().extension() == ".pdf") files.push_back(entry.path());
            }
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr,
                     "usage: text_bench PATH... [--runs N] [--over MS] [--top N] [--pdfium DIR] [--tsv FILE]\n");
        return 2;
    }
    // Sorted, so that pages are timed and listed in a stable order.
    std::sort(files.begin(), files.end());

    auto worker = spawn_pdf_worker({pdfium_dir});
    if (!worker) {
        std::fprintf(stderr, "%s\n", worker.error().text().c_str());
        return 1;
    }
    std::vector<PageTime> pages;
    const auto start = Clock::now();
    for (const auto& file : files) time_file(worker->engine, file, repeats, pages);
    const double total_ms = ms_since(start);
    // The worker's engine is replaced by a default one before its thread is joined.
    worker->engine = PdfEngine();
    worker->thread.join();

    double text_sum = 0, links_sum = 0;
    std::printf("pages over %.0f ms at the first call:\n", over_ms);
    for (const auto& p : pages) {
        text_sum += p.text_ms;
        links_sum += p.links_ms;
        // The threshold is checked against first calls only, not best times.
        if (p.text_ms > over_ms || p.links_ms > over_ms) {
            std::printf("  %s page %d: GetText %.2f ms (%zu runs), GetLinks %.2f ms (%zu links)\n", p.file.c_str(),
                        p.page + 1, p.text_ms, p.runs, p.links_ms, p.links);
        }
    }
    print_top("GetText", pages, &PageTime::text_ms, &PageTime::text_best_ms, top);
    print_top("GetLinks", pages, &PageTime::links_ms, &PageTime::links_best_ms, top);
    // The sums add first calls only. The wall time also covers the opening, every repeat and the
    // closing.
    std::printf("%zu files, %zu pages; first calls: GetText %.0f ms, GetLinks %.0f ms in all (%d runs); wall %.0f ms\n",
                files.size(), pages.size(), text_sum, links_sum, repeats, total_ms);
    if (!tsv.empty()) {
        std::ofstream out(tsv);
        out << "file\tpage\ttext_first_ms\tlinks_first_ms\ttext_best_ms\tlinks_best_ms\truns\tlinks\n";
        for (const auto& p : pages) {
            // Pages are written one-based, as in the printed lists.
            out << p.file << '\t' << p.page + 1 << '\t' << p.text_ms << '\t' << p.links_ms << '\t' << p.text_best_ms
                << '\t' << p.links_best_ms << '\t' << p.runs << '\t' << p.links << '\n';
        }
    }
    return 0;
}
