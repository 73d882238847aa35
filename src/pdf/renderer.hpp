// The page renderer: one page of an open document, drawn with its annotations
// and form fields on opaque white, at a requested pixel width, as an RGBA PNG.
// Calls PDFium, so it runs on the "pdf-worker" thread only; keeps no state.
#pragma once

#include <cstdint>
#include <vector>

#include "error/result.hpp"
#include "pdf/pdfium.hpp"

namespace korvelin::pdf {

// The bitmap width the renderer aims at is the requested one clamped to these
// (both inclusive); the height follows the page.
inline constexpr std::uint32_t MIN_RENDER_WIDTH = 16;
inline constexpr std::uint32_t MAX_RENDER_WIDTH = 8192;
// The largest bitmap a render makes, 8192 x 16384 RGBA pixels: every page of
// ordinary proportions fits at the widest width, and a page too long for the
// width asked is drawn at the widest width that fits instead (shown scaled),
// so that memory stays bounded however far such a page is zoomed.
inline constexpr std::uint64_t MAX_BITMAP_BYTES = std::uint64_t{1} << 29;

struct BitmapSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The bitmap a page of that size in points is drawn into when `width` pixels
// are asked for: the width clamped, the height following the page's aspect
// in 32-bit floats, then narrowed to fit MAX_BITMAP_BYTES, though never below
// MIN_RENDER_WIDTH. A side of 0 or less, or a size still over the limit,
// means that no bitmap can be made.
BitmapSize bitmap_size_for(float page_width, float page_height, std::uint32_t width);

// Takes the document's handles rather than the worker's LoadedDocument so that
// the renderer needs nothing of the worker: `form` is the document's form-fill
// environment, or null when it has none. The caller owns the PNG bytes.
// Errors: AppError::pdf "page {}: {}" (index not below the page count, page
// not loadable), AppError::pdf "render page {}: {}" (no bitmap of that size,
// including a height that rounds to 0 and a page too long for the limit
// even at the smallest width),
// AppError::message "PNG encoding failed: {}". The document stays usable.
Result<std::vector<std::uint8_t>> render_page_png(const Pdfium& api, FPDF_DOCUMENT doc, FPDF_FORMHANDLE form,
                                                  std::uint16_t page_index, std::uint32_t width);

}  // namespace korvelin::pdf
