// The PDFium binding: the handful of PDFium types and functions the engine
// calls, declared here (no PDFium header is vendored), resolved by name from
// the shared library into one table, and RAII handles over that table.
// Everything here is used on the "pdf-worker" thread only.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "error/result.hpp"

namespace korvelin::pdf {

// Opaque handles, spelled as in PDFium's public API.
struct fpdf_document_t__;
struct fpdf_page_t__;
struct fpdf_bitmap_t__;
struct fpdf_form_handle_t__;
struct fpdf_textpage_t__;
struct fpdf_link_t__;
struct fpdf_action_t__;
struct fpdf_dest_t__;
using FPDF_DOCUMENT = fpdf_document_t__*;
using FPDF_PAGE = fpdf_page_t__*;
using FPDF_BITMAP = fpdf_bitmap_t__*;
using FPDF_FORMHANDLE = fpdf_form_handle_t__*;
using FPDF_TEXTPAGE = fpdf_textpage_t__*;
using FPDF_LINK = fpdf_link_t__*;
using FPDF_ACTION = fpdf_action_t__*;
using FPDF_DEST = fpdf_dest_t__*;

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_BYTESTRING = const char*;

struct FS_RECTF {
    float left;
    float top;
    float right;
    float bottom;
};

struct FS_SIZEF {
    float width;
    float height;
};

struct FPDF_FILEACCESS {
    unsigned long m_FileLen;
    // Copies `size` bytes from `position` into `pBuf`; non-zero on success.
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
    void* m_Param;
};

// The form-fill information record. We set only `version` and never supply a
// callback, so the callback slots are declared as one zeroed block; it is
// larger than every version of PDFium's record, which PDFium reads by version.
struct FPDF_FORMFILLINFO {
    int version = 0;
    void* callbacks[64] = {};
};

// PDFium's constants that the engine and renderer use.
inline constexpr int FPDFBitmap_BGRA = 4;
inline constexpr int FPDF_ANNOT = 0x01;
inline constexpr int FPDF_REVERSE_BYTE_ORDER = 0x10;
inline constexpr unsigned long FPDF_ERR_SUCCESS = 0;
inline constexpr unsigned long FPDF_ERR_UNKNOWN = 1;
inline constexpr unsigned long FPDF_ERR_FILE = 2;
inline constexpr unsigned long FPDF_ERR_FORMAT = 3;
inline constexpr unsigned long FPDF_ERR_PASSWORD = 4;
inline constexpr unsigned long FPDF_ERR_SECURITY = 5;
inline constexpr unsigned long FPDF_ERR_PAGE = 6;
inline constexpr unsigned long PDFACTION_UNSUPPORTED = 0;
inline constexpr unsigned long PDFACTION_GOTO = 1;
inline constexpr unsigned long PDFACTION_REMOTEGOTO = 2;
inline constexpr unsigned long PDFACTION_URI = 3;
inline constexpr unsigned long PDFACTION_LAUNCH = 4;
inline constexpr unsigned long PDFACTION_EMBEDDEDGOTO = 5;

// Every PDFium function the program calls: name, return type, parameters.
// The table below and the resolver are both generated from this one list, so
// a function cannot be declared without being resolved and checked.
#define KORVELIN_PDFIUM_FUNCTIONS(X)                                                              \
    X(FPDF_InitLibrary, void, ())                                                                 \
    X(FPDF_LoadCustomDocument, FPDF_DOCUMENT, (FPDF_FILEACCESS * file_access, FPDF_BYTESTRING password)) \
    X(FPDF_GetLastError, unsigned long, ())                                                       \
    X(FPDF_CloseDocument, void, (FPDF_DOCUMENT document))                                         \
    X(FPDF_GetPageCount, int, (FPDF_DOCUMENT document))                                           \
    X(FPDF_LoadPage, FPDF_PAGE, (FPDF_DOCUMENT document, int page_index))                         \
    X(FPDF_ClosePage, void, (FPDF_PAGE page))                                                     \
    X(FPDF_GetPageWidthF, float, (FPDF_PAGE page))                                                \
    X(FPDF_GetPageHeightF, float, (FPDF_PAGE page))                                               \
    X(FPDF_GetPageBoundingBox, FPDF_BOOL, (FPDF_PAGE page, FS_RECTF * rect))                      \
    X(FPDFPage_GetRotation, int, (FPDF_PAGE page))                                                \
    X(FPDFDOC_InitFormFillEnvironment, FPDF_FORMHANDLE, (FPDF_DOCUMENT document, FPDF_FORMFILLINFO * info)) \
    X(FPDFDOC_ExitFormFillEnvironment, void, (FPDF_FORMHANDLE form))                              \
    X(FPDF_GetFormType, int, (FPDF_DOCUMENT document))                                            \
    X(FPDF_FFLDraw, void,                                                                         \
      (FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,        \
       int size_x, int size_y, int rotate, int flags))                                            \
    X(FPDF_RenderPageBitmap, void,                                                                \
      (FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,      \
       int rotate, int flags))                                                                    \
    X(FPDFBitmap_CreateEx, FPDF_BITMAP, (int width, int height, int format, void* first_scan, int stride)) \
    X(FPDFBitmap_FillRect, FPDF_BOOL,                                                             \
      (FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color))           \
    X(FPDFBitmap_GetBuffer, void*, (FPDF_BITMAP bitmap))                                          \
    X(FPDFBitmap_GetWidth, int, (FPDF_BITMAP bitmap))                                             \
    X(FPDFBitmap_GetHeight, int, (FPDF_BITMAP bitmap))                                            \
    X(FPDFBitmap_GetStride, int, (FPDF_BITMAP bitmap))                                            \
    X(FPDFBitmap_GetFormat, int, (FPDF_BITMAP bitmap))                                            \
    X(FPDFBitmap_Destroy, void, (FPDF_BITMAP bitmap))                                             \
    X(FPDFText_LoadPage, FPDF_TEXTPAGE, (FPDF_PAGE page))                                         \
    X(FPDFText_ClosePage, void, (FPDF_TEXTPAGE text_page))                                        \
    X(FPDFText_CountChars, int, (FPDF_TEXTPAGE text_page))                                        \
    X(FPDFText_CountRects, int, (FPDF_TEXTPAGE text_page, int start_index, int count))            \
    X(FPDFText_GetRect, FPDF_BOOL,                                                                \
      (FPDF_TEXTPAGE text_page, int rect_index, double* left, double* top, double* right,         \
       double* bottom))                                                                           \
    X(FPDFText_GetBoundedText, int,                                                               \
      (FPDF_TEXTPAGE text_page, double left, double top, double right, double bottom,             \
       unsigned short* buffer, int buflen))                                                       \
    X(FPDFLink_Enumerate, FPDF_BOOL, (FPDF_PAGE page, int* start_pos, FPDF_LINK* link))           \
    X(FPDFLink_GetAnnotRect, FPDF_BOOL, (FPDF_LINK link, FS_RECTF * rect))                        \
    X(FPDFLink_GetAction, FPDF_ACTION, (FPDF_LINK link))                                          \
    X(FPDFLink_GetDest, FPDF_DEST, (FPDF_DOCUMENT document, FPDF_LINK link))                      \
    X(FPDFAction_GetType, unsigned long, (FPDF_ACTION action))                                    \
    X(FPDFAction_GetDest, FPDF_DEST, (FPDF_DOCUMENT document, FPDF_ACTION action))                \
    X(FPDFAction_GetURIPath, unsigned long,                                                       \
      (FPDF_DOCUMENT document, FPDF_ACTION action, void* buffer, unsigned long buflen))           \
    X(FPDFDest_GetDestPageIndex, int, (FPDF_DOCUMENT document, FPDF_DEST dest))                   \
    /* Open's page sizes, read from the page dictionaries. */                                    \
    X(FPDF_GetPageSizeByIndexF, FPDF_BOOL, (FPDF_DOCUMENT document, int page_index, FS_SIZEF * size))

// The per-character reads that answer bounded-text queries without PDFium
// walking the page once per query; resolved and checked like the list above.
#define KORVELIN_PDFIUM_CHAR_FUNCTIONS(X)                                                             \
    X(FPDFText_GetUnicode, unsigned int, (FPDF_TEXTPAGE text_page, int index))                        \
    X(FPDFText_GetCharBox, FPDF_BOOL,                                                                 \
      (FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom, double* top)) \
    X(FPDFText_GetCharOrigin, FPDF_BOOL, (FPDF_TEXTPAGE text_page, int index, double* x, double* y)) \
    X(FPDFText_GetCharAngle, float, (FPDF_TEXTPAGE text_page, int index))

// ---- system fonts: substitutes for the fonts a document names but does not embed

// PDFium's system font interface, version 1: PDFium asks it for a font by
// description and reads the font's bytes through it. Members left null are
// optional to PDFium.
struct FPDF_SYSFONTINFO {
    int version = 0;
    void (*Release)(FPDF_SYSFONTINFO* self) = nullptr;
    void (*EnumFonts)(FPDF_SYSFONTINFO* self, void* mapper) = nullptr;
    void* (*MapFont)(FPDF_SYSFONTINFO* self, int weight, FPDF_BOOL italic, int charset, int pitch_family,
                     const char* face, FPDF_BOOL* exact) = nullptr;
    void* (*GetFont)(FPDF_SYSFONTINFO* self, const char* face) = nullptr;
    // Table 0 is the whole font; answers the size of the table.
    unsigned long (*GetFontData)(FPDF_SYSFONTINFO* self, void* font, unsigned int table, unsigned char* buffer,
                                 unsigned long buf_size) = nullptr;
    unsigned long (*GetFaceName)(FPDF_SYSFONTINFO* self, void* font, char* buffer, unsigned long buf_size) = nullptr;
    int (*GetFontCharset)(FPDF_SYSFONTINFO* self, void* font) = nullptr;
    void (*DeleteFont)(FPDF_SYSFONTINFO* self, void* font) = nullptr;
};

// MapFont's character sets (Windows numbering) and pitch-and-family flags.
inline constexpr int FXFONT_ANSI_CHARSET = 0;
inline constexpr int FXFONT_SYMBOL_CHARSET = 2;
inline constexpr int FXFONT_SHIFTJIS_CHARSET = 128;
inline constexpr int FXFONT_HANGEUL_CHARSET = 129;
inline constexpr int FXFONT_GB2312_CHARSET = 134;
inline constexpr int FXFONT_CHINESEBIG5_CHARSET = 136;
inline constexpr int FXFONT_GREEK_CHARSET = 161;
inline constexpr int FXFONT_VIETNAMESE_CHARSET = 163;
inline constexpr int FXFONT_HEBREW_CHARSET = 177;
inline constexpr int FXFONT_ARABIC_CHARSET = 178;
inline constexpr int FXFONT_CYRILLIC_CHARSET = 204;
inline constexpr int FXFONT_THAI_CHARSET = 222;
inline constexpr int FXFONT_EASTERNEUROPEAN_CHARSET = 238;
inline constexpr int FXFONT_FF_FIXEDPITCH = 1;
inline constexpr int FXFONT_FF_ROMAN = 1 << 4;

// Functions bound when the library has them: a library without one is still
// bound, and its member stays null.
#define KORVELIN_PDFIUM_OPTIONAL_FUNCTIONS(X) X(FPDF_SetSystemFontInfo, void, (FPDF_SYSFONTINFO * font_info))

// One typed pointer per PDFium function, named like the function:
// `api.FPDF_LoadPage(doc, 0)`. Filled only by bind_pdfium; all non-null but
// the optional ones that the library lacks.
struct Pdfium {
#define KORVELIN_PDFIUM_MEMBER(name, ret, params) ret(*name) params = nullptr;
    KORVELIN_PDFIUM_FUNCTIONS(KORVELIN_PDFIUM_MEMBER)
    KORVELIN_PDFIUM_CHAR_FUNCTIONS(KORVELIN_PDFIUM_MEMBER)
    KORVELIN_PDFIUM_OPTIONAL_FUNCTIONS(KORVELIN_PDFIUM_MEMBER)
#undef KORVELIN_PDFIUM_MEMBER
};

// The library's file name, the one platform constant of the search.
inline constexpr const char* PDFIUM_LIBRARY_FILE = "libpdfium.so";
// The folder inside the application's resources that holds it.
inline constexpr const char* PDFIUM_FOLDER = "pdfium";

// Finds and binds PDFium: each search folder's libpdfium.so in order, then the
// bare name on the loader's default path; a library lacking any function is
// closed and passed over. On success FPDF_InitLibrary has been called, PDFium
// has the system's font substitution (system_fonts.hpp) when it can take one,
// and the library stays loaded for the life of the process. On failure the
// error is AppError::pdf with the load-failure message.
Result<Pdfium> bind_pdfium(const std::vector<std::filesystem::path>& search_folders);

// The load-failure message for the given folders and the cause of the last attempt.
std::string pdfium_load_failure_message(const std::vector<std::filesystem::path>& search_folders,
                                        const std::string& cause);

// An owned PDFium handle, released with `Close` from the table it came from.
template <typename H, void (*Pdfium::*Close)(H)>
class PdfiumHandle {
public:
    PdfiumHandle() = default;
    PdfiumHandle(const Pdfium& api, H handle) : api_(&api), handle_(handle) {}
    PdfiumHandle(PdfiumHandle&& other) noexcept
        : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
    PdfiumHandle& operator=(PdfiumHandle&& other) noexcept {
        if (this != &other) {
            reset();
            api_ = other.api_;
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    PdfiumHandle(const PdfiumHandle&) = delete;
    PdfiumHandle& operator=(const PdfiumHandle&) = delete;
    ~PdfiumHandle() { reset(); }

    H get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    void reset() noexcept {
        if (handle_) (api_->*Close)(std::exchange(handle_, nullptr));
    }

private:
    const Pdfium* api_ = nullptr;
    H handle_ = nullptr;
};

using DocumentHandle = PdfiumHandle<FPDF_DOCUMENT, &Pdfium::FPDF_CloseDocument>;
using PageHandle = PdfiumHandle<FPDF_PAGE, &Pdfium::FPDF_ClosePage>;
using TextPageHandle = PdfiumHandle<FPDF_TEXTPAGE, &Pdfium::FPDFText_ClosePage>;
using BitmapHandle = PdfiumHandle<FPDF_BITMAP, &Pdfium::FPDFBitmap_Destroy>;
using FormHandle = PdfiumHandle<FPDF_FORMHANDLE, &Pdfium::FPDFDOC_ExitFormFillEnvironment>;

}  // namespace korvelin::pdf
