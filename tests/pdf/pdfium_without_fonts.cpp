// Looks like PDFium to the binding: every function it requires, none of the
// optional ones. Nothing here is meant to be called but FPDF_InitLibrary.
#include "pdf/pdfium.hpp"

#define KORVELIN_STUB(name, ret, params) \
    extern "C" void name() {}
KORVELIN_PDFIUM_FUNCTIONS(KORVELIN_STUB)
KORVELIN_PDFIUM_CHAR_FUNCTIONS(KORVELIN_STUB)
#undef KORVELIN_STUB
