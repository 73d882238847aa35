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
// (both inclusive); the height follows the page and is not capped.
inline constexpr std::uint32_t MIN_RENDER_WIDTH = 16;
inline constexpr std::uint32_t MAX_RENDER_WIDTH = 8192;

// Takes the document's handles rather than the worker's LoadedDocument so that
// the renderer needs nothing of the worker: `form` is the document's form-fill
// environment, or null when it has none. The caller owns the PNG bytes.
// Errors: AppError::pdf "page {}: {}" (index not below the page count, page
// not loadable), AppError::pdf "render page {}: {}" (no bitmap of that size,
// including a height that rounds to 0 and a bitmap of 2 GiB or more),
// AppError::message "PNG encoding failed: {}". The document stays usable.
Result<std::vector<std::uint8_t>> render_page_png(const Pdfium& api, FPDF_DOCUMENT doc, FPDF_FORMHANDLE form,
                                                  std::uint16_t page_index, std::uint32_t width);

}  // namespace korvelin::pdf
