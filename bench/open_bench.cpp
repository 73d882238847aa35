// Opening real documents through the "pdf-worker" thread, run by hand through
// bench/open.sh: for each file the page count and the median and best time of
// RUNS Opens (each closed again), after one Open to warm the page cache when
// RUNS is above 1 (with 1, the process does exactly one Open).
//
//   open_bench [--runs N] [--pdfium DIR] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/engine.hpp"
#include "pdf/pdfium.hpp"

namespace {

using namespace korvelin;
using namespace korvelin::pdf;
namespace fs = std::filesystem;

OpenResult open(const PdfEngine& engine, const std::string& path) {
    auto [tx, rx] = make_one_shot<OpenResult>();
    if (!engine.send(PdfRequest::Open{path, std::move(tx)})) return AppError::message("PDF worker is not running");
    auto answer = std::move(rx).wait();
    return answer ? std::move(*answer) : OpenResult(AppError::message("PDF worker is not running"));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path pdfium_dir = fs::canonical("/proc/self/exe").parent_path() / PDFIUM_FOLDER;
    int runs = 15;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--pdfium" && i + 1 < argc)
            pdfium_dir = argv[++i];
        else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: open_bench [--runs N] [--pdfium DIR] FILE...\n");
        return 2;
    }
    auto worker = spawn_pdf_worker({pdfium_dir});
    if (!worker) {
        std::fprintf(stderr, "%s\n", worker.error().text().c_str());
        return 1;
    }
    int status = 0;
    for (const std::string& file : files) {
        std::vector<double> ms;
        int pages = 0;
        for (int run = runs > 1 ? 0 : 1; run <= runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            OpenResult opened = open(worker->engine, file);
            const auto took = std::chrono::steady_clock::now() - start;
            if (!opened) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), opened.error().text().c_str());
                status = 1;
                break;
            }
            pages = opened->page_count;
            (void)worker->engine.send(PdfRequest::Close{opened->doc_id});
            if (run > 0) ms.push_back(std::chrono::duration<double, std::milli>(took).count());
        }
        if (ms.empty()) continue;
        std::sort(ms.begin(), ms.end());
        std::printf("%s: %d pages, Open median %.2f ms, best %.2f ms (%d runs)\n", file.c_str(), pages,
                    ms[ms.size() / 2], ms.front(), static_cast<int>(ms.size()));
    }
    { auto last_sender = std::move(worker->engine); }
    worker->thread.join();
    return status;
}
