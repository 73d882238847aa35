#include "pdf/page_text.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvelin::pdf {
namespace {

constexpr char32_t SPACE = U' ';
// A box spanning more cells than this is tested against every query instead.
constexpr long MAX_CELLS_PER_CHAR = 64;
constexpr int MAX_GRID_SIDE = 1024;

bool has_nan(FS_RECTF r) {
    return std::isnan(r.left) || std::isnan(r.top) || std::isnan(r.right) || std::isnan(r.bottom);
}

bool supplementary(std::uint32_t c) { return c >= 0x10000 && c <= 0x10FFFF; }

// Calls visit(cell index) for each cell of a grid `columns` wide in the range.
void for_each_cell(const auto& range, std::size_t columns, auto&& visit) {
    for (int y = range.y0; y <= range.y1; ++y) {
        for (int x = range.x0; x <= range.x1; ++x) {
            visit(static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x));
        }
    }
}

}  // namespace

FS_RECTF normalised(FS_RECTF r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.bottom > r.top) std::swap(r.bottom, r.top);
    return r;
}

bool boxes_meet(FS_RECTF rect, FS_RECTF box) {
    // The argument order of max and min is PDFium's; it decides what a NaN gives.
    const FS_RECTF a = normalised(rect);
    const FS_RECTF b = normalised(box);
    const float left = std::max(a.left, b.left);
    const float bottom = std::max(a.bottom, b.bottom);
    const float right = std::min(a.right, b.right);
    const float top = std::min(a.top, b.top);
    if (left > right || bottom > top) return false;  // reset to an empty rectangle
    return !(left >= right || bottom >= top);
}

PageText::PageText(const Pdfium& api, FPDF_TEXTPAGE text_page) {
    const int count = std::max(0, api.FPDFText_CountChars(text_page));
    chars_.reserve(static_cast<std::size_t>(count));
    non_space_before_.reserve(static_cast<std::size_t>(count) + 1);
    non_space_before_.push_back(0);
    for (int i = 0; i < count; ++i) {
        double left = 0, right = 0, bottom = 0, top = 0, x = 0, y = 0;
        api.FPDFText_GetCharBox(text_page, i, &left, &right, &bottom, &top);
        api.FPDFText_GetCharOrigin(text_page, i, &x, &y);
        // PDFium keeps these as 32-bit floats; the doubles convert back exactly.
        Char c{api.FPDFText_GetUnicode(text_page, i),
               FS_RECTF{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                        static_cast<float>(bottom)},
               static_cast<float>(y)};
        chars_.push_back(c);
        non_space_before_.push_back(non_space_before_.back() + (c.unicode != SPACE ? 1 : 0));
    }
    seen_.assign(chars_.size(), 0);
    build_grid();
}

std::uint32_t PageText::non_spaces(std::size_t from, std::size_t to) const {
    return from < to ? non_space_before_[to] - non_space_before_[from] : 0;
}

void PageText::Axis::fit(float lo, float hi, int side) {
    if (!(lo < hi)) return;  // no extent: one cell
    cells = side;
    min = lo;
    scale = cells / (static_cast<double>(hi) - lo);
}

int PageText::Axis::cell(float v) const {
    if (!(v > min)) return 0;
    const double at = (static_cast<double>(v) - min) * scale;
    return at >= cells ? cells - 1 : static_cast<int>(at);
}

PageText::Cells PageText::cells_of(const FS_RECTF& box) const {
    return {x_.cell(box.left), x_.cell(box.right), y_.cell(box.bottom), y_.cell(box.top)};
}

void PageText::build_grid() {
    // Only boxes with a positive width and height can meet any query; a box
    // with a NaN edge is left to the exact test of every query.
    std::vector<std::uint32_t> indexed;
    float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (std::uint32_t i = 0; i < chars_.size(); ++i) {
        const FS_RECTF b = normalised(chars_[i].box);
        if (has_nan(b)) {
            everywhere_.push_back(i);
            continue;
        }
        if (!(b.left < b.right && b.bottom < b.top)) continue;
        indexed.push_back(i);
        if (std::isfinite(b.left)) min_x = std::min(min_x, b.left);
        if (std::isfinite(b.right)) max_x = std::max(max_x, b.right);
        if (std::isfinite(b.bottom)) min_y = std::min(min_y, b.bottom);
        if (std::isfinite(b.top)) max_y = std::max(max_y, b.top);
    }
    const int side =
        std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(indexed.size())))), 1, MAX_GRID_SIDE);
    x_.fit(min_x, max_x, side);
    y_.fit(min_y, max_y, side);

    // Counting sort of the characters into their cells.
    const auto columns = static_cast<std::size_t>(x_.cells);
    const std::size_t cells = columns * static_cast<std::size_t>(y_.cells);
    cell_start_.assign(cells + 1, 0);
    std::vector<std::uint32_t> placed;
    placed.reserve(indexed.size());
    for (std::uint32_t i : indexed) {
        const Cells c = cells_of(normalised(chars_[i].box));
        if (c.count() > MAX_CELLS_PER_CHAR) {
            everywhere_.push_back(i);
            continue;
        }
        placed.push_back(i);
        for_each_cell(c, columns, [&](std::size_t cell) { ++cell_start_[cell + 1]; });
    }
    for (std::size_t c = 0; c < cells; ++c) cell_start_[c + 1] += cell_start_[c];
    cell_chars_.resize(cell_start_[cells]);
    std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (std::uint32_t i : placed) {
        for_each_cell(cells_of(normalised(chars_[i].box)), columns,
                      [&](std::size_t cell) { cell_chars_[fill[cell]++] = i; });
    }
}

void PageText::collect(FS_RECTF rect, std::vector<std::uint32_t>& out) {
    out.clear();
    if (has_nan(rect)) {
        for (std::uint32_t i = 0; i < chars_.size(); ++i) {
            if (boxes_meet(rect, chars_[i].box)) out.push_back(i);
        }
        return;
    }
    if (++query_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        query_ = 1;
    }
    auto consider = [&](std::uint32_t i) {
        if (seen_[i] == query_) return;
        seen_[i] = query_;
        if (boxes_meet(rect, chars_[i].box)) out.push_back(i);
    };
    for_each_cell(cells_of(normalised(rect)), static_cast<std::size_t>(x_.cells), [&](std::size_t cell) {
        for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) consider(cell_chars_[k]);
    });
    for (std::uint32_t i : everywhere_) consider(i);
    std::sort(out.begin(), out.end());
}

std::optional<std::u16string> PageText::bounded_text(FS_RECTF rect) {
    std::vector<std::uint32_t> hits;
    collect(rect, hits);
    first_met_ = hits.empty() ? -1 : static_cast<int>(hits.front());

    // PDFium's walk over the page, visiting only the characters that meet the
    // rectangle: what lies between two of them matters only through whether
    // that stretch is empty, starts with a space, and holds anything else.
    std::u32string text;
    float line_y = 0;
    bool after_hit = false;       // the previous character met the rectangle
    bool line_break_due = false;  // a non-space outside it came since
    std::size_t next = 0;         // first character not yet walked
    for (std::uint32_t hit : hits) {
        if (hit > next) {
            if (after_hit && chars_[next].unicode == SPACE) text += SPACE;
            after_hit = false;
            line_break_due = non_spaces(next, hit) > 0;
        }
        const Char& c = chars_[hit];
        if (std::fabs(line_y - c.origin_y) > 0 && !after_hit && line_break_due) {
            line_y = c.origin_y;
            if (!text.empty()) text += U"\r\n";
        }
        after_hit = true;
        line_break_due = false;
        if (c.unicode != 0) text += static_cast<char32_t>(c.unicode);
        next = hit + 1;
    }
    if (after_hit && next < chars_.size() && chars_[next].unicode == SPACE) text += SPACE;

    // The count is of PDFium's wide characters; the copy is that many UTF-16
    // units, each character cut to 16 bits.
    std::u16string units;
    units.reserve(text.size());
    for (char32_t c : text) {
        if (supplementary(c)) return std::nullopt;
        units += static_cast<char16_t>(c & 0xFFFF);
    }
    return units;
}

}  // namespace korvelin::pdf
