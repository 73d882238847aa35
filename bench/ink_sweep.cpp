// Whether text boxes lie over the words a page shows, over a folder of PDFs:
// pages 1 to 3 of each file, each page's text runs laid on PDFium's own
// rendering of it (the renderer's flags, 1.5 pixels per point), the share of
// runs whose box covers any ink. Counted twice: with the boxes as the engine
// gives them (in the frame of the shown page) and as a plain flip against the
// page height would put them, the frame used before rotated and moved page
// boxes were mapped. Lists every page below the threshold.
//
//   ink_sweep PATH... [--below PERCENT] [--pdfium DIR]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf/page_frame.hpp"
#include "pdf/pdfium.hpp"
#include "pdf/text_links.hpp"

namespace {

using namespace korvelin;
using namespace korvelin::pdf;
namespace fs = std::filesystem;

// At 1.5 pixels per point a 612 x 792 point page becomes a 918 x 1188 raster; covering()
// multiplies run coordinates by the same factor, so boxes and pixels share one scale.
constexpr float PIXELS_PER_POINT = 1.5f;
// FPDF_ANNOT draws annotations too, and FPDF_REVERSE_BYTE_ORDER makes PDFium write the BGRA bitmap
// in R, G, B, A order, the layout Raster keeps.
constexpr int RENDER_FLAGS = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;

// PDFium's block reader over the file held in memory. Any request reaching past the end returns 0,
// a failed read. Checking position first lets size be compared against size minus position, so the
// sum position + size is never formed and cannot wrap.
int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
    const auto* bytes = static_cast<const std::string*>(param);
    if (position > bytes->size() || size > bytes->size() - position) return 0;
    std::memcpy(buffer, bytes->data() + position, size);
    return 1;
}

// Pixels are tightly packed, 4 bytes each, each row exactly width * 4 bytes.
struct Raster {
    std::vector<std::uint8_t> pixels;  // RGBA
    int width = 0;
    int height = 0;
    // A pixel counts as ink when its darkest channel is below 208, so white (255, 255, 255) and
    // pale tints are paper while mid grey (128, 128, 128) is ink. x and y must lie inside the
    // raster, since nothing here checks them.
    bool ink(int x, int y) const {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        return std::min({p[0], p[1], p[2]}) < 208;
    }
};

// Yields an empty Raster when a side rounds to zero or less or the area exceeds 64 << 20
// (67,108,864) pixels, so no such bitmap is allocated; callers test pixels.empty().
Raster render(const Pdfium& api, FPDF_PAGE page) {
    Raster r;
    r.width = static_cast<int>(std::lround(api.FPDF_GetPageWidthF(page) * PIXELS_PER_POINT));
    r.height = static_cast<int>(std::lround(api.FPDF_GetPageHeightF(page) * PIXELS_PER_POINT));
    if (r.width <= 0 || r.height <= 0 || static_cast<long>(r.width) * r.height > 64L << 20) return {};
    BitmapHandle bitmap(api, api.FPDFBitmap_CreateEx(r.width, r.height, FPDFBitmap_BGRA, nullptr, 0));
    if (!bitmap) return {};
    // Opaque white first, so anything the page does not paint reads as paper rather than as ink.
    api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, r.width, r.height, 0xFFFFFFFF);
    api.FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, r.width, r.height, 0, RENDER_FLAGS);
    const auto* buffer = static_cast<const std::uint8_t*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
    const int stride = api.FPDFBitmap_GetStride(bitmap.get());
    r.pixels.resize(static_cast<std::size_t>(r.width) * r.height * 4);
    // Copied row by row because the bitmap's stride may exceed width * 4.
    for (int y = 0; y < r.height; ++y) {
        std::memcpy(&r.pixels[static_cast<std::size_t>(y) * r.width * 4], buffer + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(r.width) * 4);
    }
    return r;
}

// The share of runs whose box, on the raster, holds at least one inked pixel.
double covering(const Raster& raster, const std::vector<TextRun>& runs) {
    int covered = 0;
    for (const TextRun& run : runs) {
        // The upper clamp is width, not width - 1, because the result serves as an exclusive end.
        const auto clamp_x = [&](float v) { return std::clamp(static_cast<int>(std::floor(v * PIXELS_PER_POINT)), 0, raster.width); };
        const auto clamp_y = [&](float v) { return std::clamp(static_cast<int>(std::floor(v * PIXELS_PER_POINT)), 0, raster.height); };
        // A box that is not finite is skipped but still counts in the divisor, as an uncovered
        // run.
        if (!std::isfinite(run.x) || !std::isfinite(run.y) || !std::isfinite(run.width) || !std::isfinite(run.height)) continue;
        // The extra point past the right and top keeps thin boxes sampled: x = 10, width = 0 gives
        // x0 = 15, x1 = floor(11 * 1.5) = 16, one column. A box lying wholly off the page clamps
        // to x0 == x1 and holds no pixels.
        const int x0 = clamp_x(run.x), x1 = clamp_x(run.x + run.width + 1), y0 = clamp_y(run.y), y1 = clamp_y(run.y + run.height + 1);
        bool any = false;
        for (int y = y0; y < y1 && !any; ++y) {
            for (int x = x0; x < x1 && !any; ++x) any = raster.ink(x, y);
        }
        covered += any ? 1 : 0;
    }
    // No runs reads as full coverage.
    return runs.empty() ? 1.0 : static_cast<double>(covered) / static_cast<double>(runs.size());
}

// below_before counts pages whose upright-frame boxes fall under the threshold; below_after counts
// those whose engine-frame boxes do.
struct Tally {
    int pages = 0;  // pages with text
    int below_before = 0;
    int below_after = 0;
};

void sweep_file(const Pdfium& api, const fs::path& path, double threshold, Tally& tally) {
    // bytes is declared before doc, so it outlives the document that reads it through read_block.
    // An unreadable file gives an empty string, and the load fails.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FPDF_FILEACCESS access{static_cast<unsigned long>(bytes.size()), read_block, &bytes};
    DocumentHandle doc(api, api.FPDF_LoadCustomDocument(&access, nullptr));
    if (!doc) return;
    // At most the first three pages; a page count of zero or less runs no pages.
    const int pages = std::min(3, api.FPDF_GetPageCount(doc.get()));
    for (int p = 0; p < pages; ++p) {
        PageHandle page(api, api.FPDF_LoadPage(doc.get(), p));
        if (!page) continue;
        TextPageHandle text_page(api, api.FPDFText_LoadPage(page.get()));
        if (!text_page) continue;
        const PageFrame frame = page_frame(api, page.get());
        const auto after = page_text_runs(api, text_page.get(), frame);
        // Only pages with runs in the engine's frame are counted.
        if (after.empty()) continue;
        const auto before = page_text_runs(
            api, text_page.get(), PageFrame::upright(api.FPDF_GetPageWidthF(page.get()), api.FPDF_GetPageHeightF(page.get())));
        const Raster raster = render(api, page.get());
        if (raster.pixels.empty()) continue;
        const double was = covering(raster, before), is = covering(raster, after);
        ++tally.pages;
        tally.below_before += was < threshold ? 1 : 0;
        tally.below_after += is < threshold ? 1 : 0;
        if (was < threshold || is < threshold) {
            // The page's quarter turns are shown as degrees.
            std::printf("%-40s page %d  /Rotate %3d  box (%g, %g)  %3.0f%% -> %3.0f%% of %zu runs over ink\n",
                        path.filename().string().c_str(), p + 1, frame.quarter_turns * 90,
                        static_cast<double>(frame.box.left), static_cast<double>(frame.box.bottom), was * 100, is * 100,
                        after.size());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path pdfium_dir = fs::canonical("/proc/self/exe").parent_path() / PDFIUM_FOLDER;
    double threshold = 0.6;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A percentage: --below 45 gives 0.45.
        if (arg == "--below" && i + 1 < argc) {
            threshold = std::atof(argv[++i]) / 100;
        } else if (arg == "--pdfium" && i + 1 < argc) {
            pdfium_dir = argv[++i];
        } else if (fs::is_directory(arg)) {
            // Only an exact ".pdf" extension is taken, so ".PDF" files are passed over.
            for (const auto& entry : fs::recursive_directory_iterator(arg)) {
                if (entry.path().extension() == ".pdf") files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(arg)) {
            files.emplace_back(arg);
        } else {
            // A --below or --pdfium with no value after it falls through to here, unless a file or
            // folder has that name.
            std::fprintf(stderr, "no file or folder %s\n", arg.c_str());
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: ink_sweep PATH... [--below PERCENT] [--pdfium DIR]\n");
        return 2;
    }
    // Sorted, so the listing comes out in the same order on every run.
    std::sort(files.begin(), files.end());
    auto api = bind_pdfium({pdfium_dir});
    if (!api) {
        std::fprintf(stderr, "%s\n", api.error().text().c_str());
        return 1;
    }
    Tally tally;
    for (const fs::path& file : files) sweep_file(*api, file, threshold, tally);
    std::printf("%zu files, %d pages with text: %d below %.0f%% before, %d after\n", files.size(), tally.pages,
                tally.below_before, threshold * 100, tally.below_after);
    return 0;
}
