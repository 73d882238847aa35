// Builders of text runs and links from PDFium items, and the decoding rules
// they share. Called on the "pdf-worker" thread only, while the page (and for
// text, its text page) is loaded; they keep nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/page_frame.hpp"
#include "pdf/pdfium.hpp"
#include "pdf/records.hpp"

namespace korvelin::pdf {

// One text rectangle in PDF space (y up), already normalised so that
// left <= right and bottom <= top, into a run on the shown page, or nothing
// when it holds no usable text. It reads as the page is turned: the
// rectangle alone does not tell how its text runs.
std::optional<TextRun> build_text_run(const Pdfium& api, FPDF_TEXTPAGE text_page, FS_RECTF rect,
                                      const PageFrame& frame);

// The run for a rectangle whose text PDFium copied as `units`, or nothing;
// its box is the rectangle's on the shown page.
std::optional<TextRun> text_run_from_units(std::u16string_view units, FS_RECTF rect, const PageFrame& frame);

// Every run of a loaded text page, one per text rectangle that yields one, in
// rectangle order; the same runs as build_text_run on each rectangle, without
// PDFium walking the page once per rectangle, each turned the way its first
// character reads on the shown page.
std::vector<TextRun> page_text_runs(const Pdfium& api, FPDF_TEXTPAGE text_page, const PageFrame& frame);

// One link annotation into a link with a URI or a target page, its box on
// the shown page, or nothing when it has no usable target.
std::optional<PageLink> build_page_link(const Pdfium& api, FPDF_DOCUMENT document, FPDF_LINK link,
                                        const PageFrame& frame);

// `bytes` (2 per unit) as strict UTF-16LE; trailing NULs dropped, then
// trailing CR and LF; nothing when the result is empty, white space only, or
// the input holds an unpaired surrogate.
std::optional<std::string> decode_run_text(const unsigned char* bytes, std::size_t unit_count);

// A URI buffer as PDFium fills it: exactly one NUL, as its last byte, after
// non-empty valid UTF-8; otherwise nothing.
std::optional<std::string> decode_uri(std::string_view buffer);

// Unicode White_Space.
bool is_white_space(char32_t c);

bool is_valid_utf8(std::string_view bytes);

}  // namespace korvelin::pdf
