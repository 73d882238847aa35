/*
 * Copies bytes to a string that is valid UTF-8. Every well-formed sequence passes unchanged, and
 * each maximal ill-formed subpart becomes exactly one U+FFFD.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge_protocol.hpp"

namespace korvelin::shell {

// Maximal-subpart replacement (Unicode's recommended practice, as browsers and
// Rust's from_utf8_lossy do it); GLib's g_utf8_make_valid replaces byte by byte.
std::string path_text(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    while (i < n) {
        std::uint8_t c = at(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        // lo and hi bound only the first continuation byte. The narrowed ranges exclude overlong
        // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // C0, C1, F5 to FF and stray continuation bytes each become one replacement.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < n) {
            std::uint8_t b = at(j);
            std::uint8_t l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
            if (b < l || b > h) break;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += kReplacement;
        }
        // j stops at the first rejected byte, so that byte is examined again. For E2 82 41, one
        // U+FFFD stands for E2 82, and 41 is then copied.
        i = j;
    }
    return out;
}

}  // namespace korvelin::shell
