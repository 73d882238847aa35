// A text page's characters, read once, and PDFium's bounded-text query
// answered from them. PDFium walks every character of the page for each
// bounded query, so a page of many rectangles costs rectangles x characters;
// here a grid over the character boxes hands each query only the characters
// that can meet it, and the rest of PDFium's rule (which characters count,
// where it puts spaces and line breaks) is reproduced from the per-character
// data. Used on the "pdf-worker" thread only, while the text page is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/pdfium.hpp"

namespace korvelin::pdf {

class PageText {
public:
    PageText(const Pdfium& api, FPDF_TEXTPAGE text_page);

    // The UTF-16 units that FPDFText_GetBoundedText copies for `rect` into a
    // buffer of exactly the count it reports; empty for a count of 0.
    // Nothing when a character outside the Basic Multilingual Plane meets the
    // rectangle: how PDFium encodes those differs between its versions, so
    // the caller asks PDFium itself.
    std::optional<std::u16string> bounded_text(FS_RECTF rect);

    // The first character in page order that met the rectangle of the last
    // bounded_text, or -1.
    int first_met() const { return first_met_; }

private:
    struct Char {
        std::uint32_t unicode;
        FS_RECTF box;  // PDFium's tight box as it keeps it: not normalised
        float origin_y;
    };

    // One axis of the grid. A coordinate's cell is monotonic in the
    // coordinate, so a box and a query that overlap share a cell on it.
    struct Axis {
        float min = 0;
        double scale = 0;
        int cells = 1;
        void fit(float lo, float hi, int side);
        int cell(float v) const;
    };
    // The cells that a normalised box without NaN edges covers.
    struct Cells {
        int x0, x1, y0, y1;
        long count() const { return static_cast<long>(x1 - x0 + 1) * (y1 - y0 + 1); }
    };
    Cells cells_of(const FS_RECTF& box) const;

    void build_grid();
    // Indices of the characters whose box meets `rect`, in page order.
    void collect(FS_RECTF rect, std::vector<std::uint32_t>& out);
    // Characters in [from, to) that are not a space.
    std::uint32_t non_spaces(std::size_t from, std::size_t to) const;

    std::vector<Char> chars_;
    // non_space_before_[i]: characters before i that are not a space.
    std::vector<std::uint32_t> non_space_before_;

    // The grid: cell c holds cell_chars_[cell_start_[c] .. cell_start_[c + 1]).
    Axis x_, y_;
    std::vector<std::uint32_t> cell_start_;
    std::vector<std::uint32_t> cell_chars_;
    // Characters tested against every query: boxes with a NaN edge and boxes
    // spanning too many cells to list in each.
    std::vector<std::uint32_t> everywhere_;

    // Per-query scratch: the query that last listed each character.
    std::vector<std::uint32_t> seen_;
    std::uint32_t query_ = 0;
    int first_met_ = -1;
};

// The rectangle with left <= right and bottom <= top, swapped as PDFium
// swaps them: an edge that is NaN compares false and stays as it is.
FS_RECTF normalised(FS_RECTF rect);

// Whether PDFium counts a character with box `box` as inside `rect`: their
// intersection, computed as PDFium does in 32-bit floats, is not empty.
bool boxes_meet(FS_RECTF rect, FS_RECTF box);

}  // namespace korvelin::pdf
