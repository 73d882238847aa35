/*
 * Turns PDFium text rectangles and link annotations into the records shown on the page. Text
 * reaches decode_run_text as UTF-16LE bytes, taken either from PageText's copy of a rectangle's
 * units or, when that copy gives nothing, from PDFium's bounded-text call. It is then checked,
 * trimmed and re-encoded as UTF-8, and shown_box places it on the shown page. A link keeps a page
 * index from a destination, or a URI that decode_uri accepts; a link with neither is dropped.
 */
#include "pdf/text_links.hpp"

#include "pdf/page_text.hpp"

#include <utility>
#include <vector>

namespace korvelin::pdf {
namespace {

// Encodes one code point with no range check of its own; the only caller is decode_run_text, whose
// code points never include a lone surrogate. For U+00E9 the two-byte branch gives 0xC3 (0xC0 | 3)
// and 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A null destination and PDFium's -1 both mean there is no target page, and the caller then drops
// the link.
std::optional<std::uint16_t> dest_page(const Pdfium& api, FPDF_DOCUMENT document, FPDF_DEST dest) {
    if (!dest) return std::nullopt;
    int index = api.FPDFDest_GetDestPageIndex(document, dest);
    if (index == -1) return std::nullopt;
    // Page indices are 16-bit everywhere; a larger index wraps.
    return static_cast<std::uint16_t>(static_cast<unsigned int>(index) & 0xFFFFu);
}

// The first call only asks for the size, and a size of 0 means the action has no URI. The buffer
// is sized to that count, and decode_uri expects a NUL as its last byte.
std::optional<std::string> uri_of(const Pdfium& api, FPDF_DOCUMENT document, FPDF_ACTION action) {
    unsigned long n = api.FPDFAction_GetURIPath(document, action, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::string buffer(n, '\0');
    // A count that changes between the two calls leaves the buffer's content
    // in doubt: the item is dropped rather than trusted.
    if (api.FPDFAction_GetURIPath(document, action, buffer.data(), n) != n) return std::nullopt;
    return decode_uri(buffer);
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Reads each sequence's length from the top bits of its lead byte, then folds in its continuation
// bytes. Overlong forms fail the min check: 0xC0 0x80 builds c = 0, which is below 0x80, so the
// answer is false. Surrogate code points and anything above U+10FFFF fail the same way.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t c;
        char32_t min;
        if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text.
        if (bytes.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cont = static_cast<unsigned char>(bytes[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Each unit is read low byte first. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600.
std::optional<std::string> decode_run_text(const unsigned char* bytes, std::size_t unit_count) {
    std::u32string chars;
    chars.reserve(unit_count);
    for (std::size_t i = 0; i < unit_count; ++i) {
        char32_t unit = bytes[2 * i] | (char32_t{bytes[2 * i + 1]} << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate that is the last unit has no partner. This check also keeps the
            // read of bytes[2*i+2] inside the 2 * unit_count bytes.
            if (i + 1 == unit_count) return std::nullopt;
            char32_t low = bytes[2 * i + 2] | (char32_t{bytes[2 * i + 3]} << 8);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            chars += 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            chars += unit;
        }
    }
    // NULs go first, so a NUL before a final line break survives.
    while (!chars.empty() && chars.back() == 0) chars.pop_back();
    while (!chars.empty() && (chars.back() == 0x0D || chars.back() == 0x0A)) chars.pop_back();
    // A run that trimming left empty, or one holding only white space such as a lone tab, gives no
    // text.
    bool blank = true;
    for (char32_t c : chars) {
        if (!is_white_space(c)) {
            blank = false;
            break;
        }
    }
    if (blank) return std::nullopt;
    std::string text;
    text.reserve(chars.size());
    for (char32_t c : chars) append_utf8(text, c);
    return text;
}

// "a\0" gives "a". "\0" alone leaves empty text, and "a\0b\0" holds an inner NUL, so both give
// nothing.
std::optional<std::string> decode_uri(std::string_view buffer) {
    if (buffer.empty() || buffer.back() != '\0') return std::nullopt;
    std::string_view text = buffer.substr(0, buffer.size() - 1);
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

// Repacks the units low byte first, so that copied units go through the same decoding rules as
// PDFium's buffer. The rotation for angle 0 stays in what build_text_run returns, but
// page_text_runs replaces it.
std::optional<TextRun> text_run_from_units(std::u16string_view units, FS_RECTF rect, const PageFrame& frame) {
    std::vector<unsigned char> bytes(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    auto text = decode_run_text(bytes.data(), units.size());
    if (!text) return std::nullopt;
    const ShownBox box = shown_box(frame, rect);
    return TextRun{std::move(*text), box.x, box.y, box.width, box.height, shown_rotation(frame, 0)};
}

std::optional<TextRun> build_text_run(const Pdfium& api, FPDF_TEXTPAGE text_page, FS_RECTF rect,
                                      const PageFrame& frame) {
    // The first call, with a null buffer, only returns the unit count.
    const double left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    int n = api.FPDFText_GetBoundedText(text_page, left, top, right, bottom, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::u16string units(static_cast<std::size_t>(n), u'\0');
    // Sized exactly to the count, with no room for a terminating NUL.
    auto* buffer = reinterpret_cast<unsigned short*>(units.data());
    // When the count differs from the first call, the rectangle is dropped.
    if (api.FPDFText_GetBoundedText(text_page, left, top, right, bottom, buffer, n) != n) return std::nullopt;
    return text_run_from_units(units, rect, frame);
}

std::vector<TextRun> page_text_runs(const Pdfium& api, FPDF_TEXTPAGE text_page, const PageFrame& frame) {
    PageText chars(api, text_page);
    std::vector<TextRun> runs;
    // Counted once: each count rebuilds PDFium's rectangle list from every
    // character, and the list does not change while the text page is loaded.
    const int count = api.FPDFText_CountRects(text_page, 0, api.FPDFText_CountChars(text_page));
    for (int r = 0; r < count; ++r) {
        double left = 0, top = 0, right = 0, bottom = 0;
        // A failing GetRect ends the walk, so none of the later rectangles give runs.
        if (!api.FPDFText_GetRect(text_page, r, &left, &top, &right, &bottom)) break;
        const FS_RECTF rect = normalised(
            {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)});
        auto units = chars.bounded_text(rect);
        std::optional<TextRun> run;
        // No units from PageText sends the rectangle to PDFium directly. An empty copy means there
        // is no text, so no run is made.
        if (!units) {
            run = build_text_run(api, text_page, rect, frame);
        } else if (!units->empty()) {
            run = text_run_from_units(*units, rect, frame);
        }
        if (!run) continue;
        // Replaces the rotation that text_run_from_units set from angle 0.
        run->rotation = shown_rotation(frame, api.FPDFText_GetCharAngle(text_page, chars.first_met()));
        runs.push_back(std::move(*run));
    }
    return runs;
}

std::optional<PageLink> build_page_link(const Pdfium& api, FPDF_DOCUMENT document, FPDF_LINK link,
                                        const PageFrame& frame) {
    FS_RECTF rect{0, 0, 0, 0};
    // A link without a readable rectangle is dropped. The rectangle is normalised before shown_box
    // uses it.
    if (!api.FPDFLink_GetAnnotRect(link, &rect)) return std::nullopt;
    rect = normalised(rect);
    const ShownBox box = shown_box(frame, rect);
    PageLink result{box.x, box.y, box.width, box.height, std::nullopt, std::nullopt};

    FPDF_ACTION action = api.FPDFLink_GetAction(link);
    // With no action, only the link's own destination can give a target.
    if (!action) {
        result.page = dest_page(api, document, api.FPDFLink_GetDest(document, link));
        if (!result.page) return std::nullopt;
        return result;
    }
    // With an action, its type alone decides; the link's own destination is not consulted.
    switch (api.FPDFAction_GetType(action)) {
        case PDFACTION_GOTO:
            result.page = dest_page(api, document, api.FPDFAction_GetDest(document, action));
            if (!result.page) return std::nullopt;
            return result;
        case PDFACTION_URI:
            result.uri = uri_of(api, document, action);
            if (!result.uri) return std::nullopt;
            return result;
        // Any other action type gives no link.
        default:
            return std::nullopt;
    }
}

}  // namespace korvelin::pdf
