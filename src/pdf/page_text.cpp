#include "pdf/page_text.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvelin::pdf {
namespace {

constexpr std::uint32_t SPACE = 0x20;
// A box spanning more cells than this is tested against every query instead.
constexpr long MAX_CELLS_PER_CHAR = 64;
constexpr int MAX_GRID_SIDE = 1024;

bool has_nan(FS_RECTF r) {
    return std::isnan(r.left) || std::isnan(r.top) || std::isnan(r.right) || std::isnan(r.bottom);
}

bool supplementary(std::uint32_t c) { return c >= 0x10000 && c <= 0x10FFFF; }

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

int PageText::cell_x(float x) const {
    // Monotonic in x, so a box and a query that overlap share a column.
    if (!(x > min_x_)) return 0;
    const double v = (static_cast<double>(x) - min_x_) * x_scale_;
    return v >= columns_ ? columns_ - 1 : static_cast<int>(v);
}

int PageText::cell_y(float y) const {
    if (!(y > min_y_)) return 0;
    const double v = (static_cast<double>(y) - min_y_) * y_scale_;
    return v >= rows_ ? rows_ - 1 : static_cast<int>(v);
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
    if (min_x < max_x) {
        columns_ = side;
        min_x_ = min_x;
        x_scale_ = columns_ / (static_cast<double>(max_x) - min_x);
    }
    if (min_y < max_y) {
        rows_ = side;
        min_y_ = min_y;
        y_scale_ = rows_ / (static_cast<double>(max_y) - min_y);
    }

    // Counting sort of the characters into their cells.
    const auto cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
    cell_start_.assign(cells + 1, 0);
    std::vector<std::uint32_t> placed;
    placed.reserve(indexed.size());
    auto each_cell = [&](const FS_RECTF& b, auto&& visit) {
        for (int y = cell_y(b.bottom); y <= cell_y(b.top); ++y) {
            for (int x = cell_x(b.left); x <= cell_x(b.right); ++x) {
                visit(static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x));
            }
        }
    };
    for (std::uint32_t i : indexed) {
        const FS_RECTF b = normalised(chars_[i].box);
        const long span = static_cast<long>(cell_x(b.right) - cell_x(b.left) + 1) *
                          static_cast<long>(cell_y(b.top) - cell_y(b.bottom) + 1);
        if (span > MAX_CELLS_PER_CHAR) {
            everywhere_.push_back(i);
            continue;
        }
        placed.push_back(i);
        each_cell(b, [&](std::size_t cell) { ++cell_start_[cell + 1]; });
    }
    for (std::size_t c = 0; c < cells; ++c) cell_start_[c + 1] += cell_start_[c];
    cell_chars_.resize(cell_start_[cells]);
    std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (std::uint32_t i : placed) {
        each_cell(normalised(chars_[i].box), [&](std::size_t cell) { cell_chars_[fill[cell]++] = i; });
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
    const FS_RECTF q = normalised(rect);
    for (int y = cell_y(q.bottom); y <= cell_y(q.top); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_);
        for (int x = cell_x(q.left); x <= cell_x(q.right); ++x) {
            const std::size_t cell = row + static_cast<std::size_t>(x);
            for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) consider(cell_chars_[k]);
        }
    }
    for (std::uint32_t i : everywhere_) consider(i);
    std::sort(out.begin(), out.end());
}

std::optional<std::u16string> PageText::bounded_text(FS_RECTF rect) {
    std::vector<std::uint32_t> hits;
    collect(rect, hits);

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
        if (c.unicode != 0) text += c.unicode;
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
