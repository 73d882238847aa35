/*
 * Renders one page to PNG bytes. The requested width is clamped and turned into a bitmap size that
 * follows the page's aspect, narrowed when the bitmap would pass the byte limit. PDFium then draws
 * the page and its form fields onto an opaque white RGBA bitmap, and the bitmap's buffer goes
 * straight to the PNG encoder. Each failing step returns an error instead of a partial image.
 */
#include "pdf/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "pdf/png.hpp"

namespace korvelin::pdf {
namespace {

// FPDF_ANNOT draws annotations, and the byte-order flag turns the BGRA bitmap's bytes into the
// order the encoder reads.
constexpr int kRenderFlags = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;  // RGBA byte order
constexpr FPDF_DWORD kOpaqueWhite = 0xFFFFFFFF;
constexpr std::uint64_t kBytesPerPixel = 4;

// Nearest integer, halves away from zero; NaN gives 0 and values beyond the
// 32-bit range the nearest limit.
std::int32_t round_to_i32(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    const float r = std::round(v);
    // 2147483648 is 2^31, exact as a float, while the int32 maximum is not. Any rounded value at
    // or past 2^31 therefore maps to the limit, so the cast below cannot overflow.
    if (r >= 2147483648.0F) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (r <= -2147483648.0F) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(r);
}

AppError page_error(std::uint16_t index, const std::string& cause) {
    return AppError::pdf("page " + std::to_string(index) + ": " + cause);
}

AppError render_error(std::uint16_t index, const std::string& cause) {
    return AppError::pdf("render page " + std::to_string(index) + ": " + cause);
}

std::string size_text(std::int64_t w, std::int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

BitmapSize scaled_size(float page_width, float page_height, std::uint32_t width) {
    // For a 612 x 792 point page at width 1000, the scale is about 1.634, giving 1000 x 1294. A
    // page width of 0 makes the width 0 * inf, which is NaN and rounds to 0.
    const float scale = static_cast<float>(width) / page_width;
    return {round_to_i32(page_width * scale), round_to_i32(page_height * scale)};
}

bool within_limit(BitmapSize size) {
    // Sides are multiplied in 64 bits, and callers pass only positive sides. A bitmap of 8192 x
    // 16384 comes to exactly 2^29 bytes and fits.
    return std::uint64_t{static_cast<std::uint32_t>(size.width)} * kBytesPerPixel *
               static_cast<std::uint32_t>(size.height) <=
           MAX_BITMAP_BYTES;
}

}  // namespace

BitmapSize bitmap_size_for(float page_width, float page_height, std::uint32_t width) {
    const std::uint32_t target = std::clamp(width, MIN_RENDER_WIDTH, MAX_RENDER_WIDTH);
    BitmapSize size = scaled_size(page_width, page_height, target);
    // A side of 0 or less is returned unchanged and left for the caller to reject.
    if (size.width <= 0 || size.height <= 0 || within_limit(size)) {
        return size;
    }
    // The widest width whose bitmap fits: w x w * (height / width) pixels at
    // most. The square root may land a pixel high after rounding the height.
    const double pixels = static_cast<double>(MAX_BITMAP_BYTES / kBytesPerPixel);
    // A 100 x 10000 point page asked at width 8192 would need 819200 rows. With 2^27 pixels
    // allowed, sqrt(2^27 * 0.01) floors to 1158, giving 1158 x 115800, which fits.
    const double fitting = std::floor(std::sqrt(pixels * static_cast<double>(page_width) / page_height));
    auto narrower = static_cast<std::uint32_t>(std::clamp<double>(fitting, 0.0, target));
    while (narrower > MIN_RENDER_WIDTH && !within_limit(scaled_size(page_width, page_height, narrower))) {
        --narrower;
    }
    // Even at MIN_RENDER_WIDTH the size may still be over the limit, and render_page_png checks it
    // again.
    return scaled_size(page_width, page_height, std::max(narrower, MIN_RENDER_WIDTH));
}

Result<std::vector<std::uint8_t>> render_page_png(const Pdfium& api, FPDF_DOCUMENT doc, FPDF_FORMHANDLE form,
                                                  std::uint16_t page_index, std::uint32_t width) {
    const auto page_count = static_cast<std::uint16_t>(api.FPDF_GetPageCount(doc));
    if (page_index >= page_count) {
        return page_error(page_index, "index out of bounds (the document has " + std::to_string(page_count) +
                                          " pages)");
    }
    PageHandle page(api, api.FPDF_LoadPage(doc, page_index));
    if (!page) {
        return page_error(page_index, "PDFium could not load the page");
    }

    const BitmapSize size =
        bitmap_size_for(api.FPDF_GetPageWidthF(page.get()), api.FPDF_GetPageHeightF(page.get()), width);
    const std::int32_t bw = size.width;
    const std::int32_t bh = size.height;

    // PDFium refuses these sizes too; asking first keeps huge sizes away from
    // its allocator altogether.
    if (bw <= 0 || bh <= 0) {
        return render_error(page_index, "no bitmap of " + size_text(bw, bh) + " pixels can be made");
    }
    if (!within_limit(size)) {
        return render_error(page_index, "a bitmap of " + size_text(bw, bh) + " pixels is too large (over 512 MiB)");
    }
    BitmapHandle bitmap(api, api.FPDFBitmap_CreateEx(bw, bh, FPDFBitmap_BGRA, nullptr, 0));
    if (!bitmap) {
        return render_error(page_index, "PDFium could not create a bitmap of " + size_text(bw, bh) + " pixels");
    }
    // Filling first makes the page's transparent areas come out white in the PNG.
    api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, bw, bh, kOpaqueWhite);
    api.FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, bw, bh, 0, kRenderFlags);
    if (form != nullptr) {
        // Form fields are drawn after the page, so they land on top of its content.
        api.FPDF_FFLDraw(form, bitmap.get(), page.get(), 0, 0, bw, bh, 0, kRenderFlags);
    }

    // The encoder reads PDFium's buffer in place: the bitmap outlives the
    // call, so a copy would only cost time.
    const int out_width = api.FPDFBitmap_GetWidth(bitmap.get());
    const int out_height = api.FPDFBitmap_GetHeight(bitmap.get());
    const int stride = api.FPDFBitmap_GetStride(bitmap.get());
    const int format = api.FPDFBitmap_GetFormat(bitmap.get());
    const auto* pixels = static_cast<const std::uint8_t*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
    // The encoder is given bw and the stride as they stand, so PDFium's bitmap must match the
    // asked size and format and hold a full RGBA row at each stride.
    if (out_width != bw || out_height != bh || format != FPDFBitmap_BGRA || pixels == nullptr ||
        stride < bw * static_cast<int>(kBytesPerPixel)) {
        return AppError::message("PNG encoding failed: PDFium gave a bitmap of " + size_text(out_width, out_height) +
                                 " pixels, format " + std::to_string(format) + ", stride " + std::to_string(stride) +
                                 " where " + size_text(bw, bh) + " RGBA pixels were asked for");
    }
    auto png = encode_png_rgba(pixels, static_cast<std::uint32_t>(bw), static_cast<std::uint32_t>(bh),
                               static_cast<std::size_t>(stride));
    if (!png) {
        // Encoder failures are rewrapped as a message error with the encoder's payload appended.
        return AppError::message("PNG encoding failed: " + png.error().payload());
    }
    return png;
}

}  // namespace korvelin::pdf
