// Where a page's own PDF space (y up, origin at the MediaBox's origin, not
// rotated) lies on the page as rendered and shown: the page's box (its crop
// box within its media box) turned by /Rotate, origin at the shown top-left
// corner, y down, in points. Text and link boxes are given in that frame so
// they lie over what the renderer draws.
#pragma once

#include "pdf/pdfium.hpp"

namespace korvelin::pdf {

struct PageFrame {
    // The shown part of the page in PDF space, normalised.
    FS_RECTF box{0, 0, 0, 0};
    // The page's rotation: quarter turns clockwise, 0 to 3.
    int quarter_turns = 0;

    // An unrotated page whose box starts at (0, 0).
    static PageFrame upright(float width, float height) { return {{0, height, width, 0}, 0}; }
};

// A box on the shown page: its top-left corner and its size, in points.
struct ShownBox {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// The frame of a loaded page, as PDFium renders it.
PageFrame page_frame(const Pdfium& api, FPDF_PAGE page);

// The bounding box on the shown page of a normalised PDF-space rectangle.
// On an upright page the numbers are those of a plain flip against the page
// height, computed the same way.
ShownBox shown_box(const PageFrame& frame, FS_RECTF rect);

// The clockwise angle in degrees (0, 90, 180 or 270) at which text whose
// baseline makes `angle` radians with the x axis of PDF space (counter-
// clockwise, as FPDFText_GetCharAngle gives it) reads on the shown page.
int shown_rotation(const PageFrame& frame, float angle);

}  // namespace korvelin::pdf
