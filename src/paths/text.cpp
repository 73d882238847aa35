#include "paths/text.hpp"

#include <cstdint>

namespace korvelin::paths {

// Why private-use characters: the text must stay well-formed UTF-8 so that
// it is valid JSON (RFC 8259 strings, as nlohmann reads them back) and
// survives encodeURIComponent in the page. Lone surrogates (Python's
// surrogateescape) fail both: encodeURIComponent throws on them and JSON
// readers refuse them. A printable escape such as "%E9" would change real
// names that hold a "%". U+EF80..U+EFFF (the range MirBSD's OPTU-8 uses)
// almost never stands in a file name, so every UTF-8 path that lacks those
// 128 characters is its own text, as before, and old records keep their keys.

namespace {

constexpr char32_t kEscapeBase = 0xEF00;
constexpr char32_t kEscapeFirst = 0xEF80;
constexpr char32_t kEscapeLast = 0xEFFF;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The length of the well-formed sequence at s[i], or, negated, the length of
// the maximal ill-formed subpart there.
int sequence_at(std::string_view s, std::size_t i) {
    const unsigned char lead = byte_at(s, i);
    if (lead < 0x80) return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) return -k;
        const unsigned char b = byte_at(s, i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return -k;
    }
    return len;
}

// Whether the three bytes at s[i] encode a character of the escape range:
// EE BE 80..BF is U+EF80..U+EFBF, EE BF 80..BF is U+EFC0..U+EFFF.
bool escape_at(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && byte_at(s, i) == 0xEE && (byte_at(s, i + 1) == 0xBE || byte_at(s, i + 1) == 0xBF) &&
           byte_at(s, i + 2) >= 0x80 && byte_at(s, i + 2) <= 0xBF;
}

void append_escape(std::string& out, unsigned char byte) {
    const char32_t c = kEscapeBase + byte;
    static_assert(kEscapeBase + 0x80 == kEscapeFirst && kEscapeBase + 0xFF == kEscapeLast);
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequence_at(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_plain(std::string_view bytes) {
    if (is_ascii(bytes)) return true;
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequence_at(bytes, i);
        if (n < 0 || (n == 3 && escape_at(bytes, i))) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string to_text(std::string_view bytes) {
    if (is_plain(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequence_at(bytes, i);
        if (n > 0 && !(n == 3 && escape_at(bytes, i))) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            // One byte at a time: the next byte may begin a well-formed sequence.
            append_escape(out, byte_at(bytes, i));
            ++i;
        }
    }
    return out;
}

std::string to_bytes(std::string_view text) {
    if (text.find('\xEE') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (escape_at(text, i)) {
            const unsigned high = byte_at(text, i + 1) == 0xBE ? 0x80 : 0xC0;
            out += static_cast<char>(high | (byte_at(text, i + 2) & 0x3F));
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string lossy_text(std::string_view bytes) {
    if (is_ascii(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string display_text(std::string_view text) { return lossy_text(to_bytes(text)); }

}  // namespace korvelin::paths
