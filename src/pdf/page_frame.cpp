#include "pdf/page_frame.hpp"

#include <cmath>
#include <numbers>

#include "pdf/page_text.hpp"

namespace korvelin::pdf {

PageFrame page_frame(const Pdfium& api, FPDF_PAGE page) {
    PageFrame frame;
    if (!api.FPDF_GetPageBoundingBox(page, &frame.box)) {
        // PDFium answers every loaded page; the page size stands in all the same.
        return PageFrame::upright(api.FPDF_GetPageWidthF(page), api.FPDF_GetPageHeightF(page));
    }
    frame.box = normalised(frame.box);
    const int rotation = api.FPDFPage_GetRotation(page);
    frame.quarter_turns = rotation >= 0 && rotation <= 3 ? rotation : 0;
    return frame;
}

ShownBox shown_box(const PageFrame& frame, FS_RECTF r) {
    const FS_RECTF& b = frame.box;
    const float across = r.right - r.left;
    const float up = r.top - r.bottom;
    // The page turns clockwise: a quarter turn brings its bottom-left corner
    // to the shown top left, so PDF x runs down the screen and PDF y across it.
    switch (frame.quarter_turns) {
        case 1: return {r.bottom - b.bottom, r.left - b.left, up, across};
        case 2: return {b.right - r.right, r.bottom - b.bottom, across, up};
        case 3: return {b.top - r.top, b.right - r.right, up, across};
        default: return {r.left - b.left, b.top - r.top, across, up};
    }
}

int shown_rotation(const PageFrame& frame, float angle) {
    // PDFium answers -1 for a character it cannot measure.
    if (!(angle >= 0) || !std::isfinite(angle)) angle = 0;
    const double degrees = -angle * 180.0 / std::numbers::pi + 90.0 * frame.quarter_turns;
    const long quarters = std::lround(degrees / 90.0);
    return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

}  // namespace korvelin::pdf
