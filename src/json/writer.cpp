/*
 * Formats JSON text. write_string escapes strings while skipping clean stretches eight bytes at a
 * time, and write_float prints the shortest digits that read back to the same value, in decimal or
 * exponent form. Writer keeps a count per open container in counts_ to place commas and, when
 * pretty, newlines with two-space indents. Each value-writing method first calls before_value,
 * which leaves out the comma after a key and counts the element in the innermost container.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korvelin::json {

namespace {

// True when one of the eight bytes of `w` is below 0x20, '"' or '\\'. Paths
// and names rarely need an escape, so most of a string is passed over eight
// bytes at a time.
inline bool needs_escape(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    // (x - ones) & ~x sets a byte's high bit when that byte was zero; applied to w minus 0x20 it
    // finds bytes below 0x20, and applied to w xor the quote or backslash pattern it finds those
    // bytes. A borrow can mark more bytes only above a real match, so the yes/no answer holds, and
    // bytes of 0x80 or more are never flagged; for example, 0x0A gives 0xEA & 0xF5, whose high bit
    // is set.
    const std::uint64_t found = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash);
    return (found & highs) != 0;
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t run = 0;  // start of the current stretch that needs no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The fast path starts only at multiples of eight, so after an escape the scan goes byte
        // by byte until the next such index; memcpy allows any alignment of the data.
        if ((i & 7) == 0) {
            // A tail shorter than eight bytes is always checked one byte at a time.
            while (i + 8 <= text.size()) {
                std::uint64_t w;
                std::memcpy(&w, text.data() + i, sizeof w);
                // On a hit the loop stops at the start of that word, and the byte checks below
                // find the exact byte.
                if (needs_escape(w)) break;
                i += 8;
            }
            // Every remaining byte was clean, and the append after the loop copies the pending
            // run.
            if (i >= text.size()) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above pass through unchanged, so UTF-8 sequences are copied as they
        // are.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, sizeof esc);
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace {

// Lays out the shortest digits of x. std::to_chars in scientific form gives
// them as "d[.ddd]e[+-]XX"; the decimal/exponent choice is ours.
template <typename F>
void write_float(std::string& out, F x, int min_exp, int max_exp) {
    // NaN and infinities have no JSON form and are written as null.
    if (!std::isfinite(x)) {
        out.append("null");
        return;
    }
    // Zero is handled here so that its sign and the ".0" survive: -0.0 prints as "-0.0".
    if (x == 0) {
        out.append(std::signbit(x) ? "-0.0" : "0.0");
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back to the same value at
    // the type's own precision, so 0.1f prints 0.1.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    const std::size_t epos = sci.find('e');
    char digits[32];
    std::size_t n = 0;
    for (std::size_t i = 0; i < epos; ++i)
        if (sci[i] != '.') digits[n++] = sci[i];
    int exp = 0;
    // from_chars does not accept a leading '+', so it is skipped; to_chars writes at least two
    // exponent digits, as in "e+05".
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp);

    if (negative) out.push_back('-');
    // Decimal form covers exponents from -5 to 15 for doubles and from -6 to 12 for floats.
    if (exp >= min_exp && exp < max_exp) {
        if (exp >= 0) {
            const auto int_len = static_cast<std::size_t>(exp) + 1;
            // With 1.5e3 the digits are 15 and int_len is 4, which pads to 1500.0; 1.2345e2 splits
            // into 123.45.
            if (n <= int_len) {
                out.append(digits, n);
                out.append(int_len - n, '0');
                out.append(".0");
            } else {
                out.append(digits, int_len);
                out.push_back('.');
                out.append(digits + int_len, n - int_len);
            }
        } else {
            // With 2.5e-3 this writes "0.", two zeros, then 25, giving 0.0025.
            out.append("0.");
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, n);
        }
        return;
    }
    // Outside the range, 1e16 prints as 1e+16 and 1.25e-7 as 1.25e-7; the exponent is rewritten
    // without to_chars' zero padding.
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    char ebuf[8];
    auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exp < 0 ? -exp : exp);
    out.append(ebuf, er.ptr);
}

}  // namespace

void write_f32(std::string& out, float x) { write_float(out, x, -6, 13); }
void write_f64(std::string& out, double x) { write_float(out, x, -5, 16); }

void write_u64(std::string& out, std::uint64_t x) {
    // 24 bytes hold the 20 digits of the largest uint64 value.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t x) {
    // 24 bytes hold the sign and 19 digits of the smallest int64 value.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

// A value right after a key gets no comma and no newline; a top-level value has no container to
// count in.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    // In [1,2] the first value sees a count of 0 and gets no comma, and the second sees 1 and gets
    // one; the indent depth is the number of open containers.
    if (counts_.back()++ > 0) out_.push_back(',');
    if (pretty_) newline_indent(counts_.size());
}

// A key counts as the member for comma placement, and after_key_ then lets its value follow
// without one.
Writer& Writer::key(std::string_view name) {
    before_value();
    write_string(out_, name);
    out_.append(pretty_ ? ": " : ":");
    after_key_ = true;
    return *this;
}

Writer& Writer::begin_object() {
    before_value();
    out_.push_back('{');
    counts_.push_back(0);
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_.push_back('[');
    counts_.push_back(0);
    return *this;
}

// Only a container that held something gets the closing newline, so empty ones print as {} or []
// even when pretty; the indent is the parent's depth, taken after the pop.
void Writer::close(char c) {
    const bool had_members = !counts_.empty() && counts_.back() > 0;
    if (!counts_.empty()) counts_.pop_back();
    if (pretty_ && had_members) newline_indent(counts_.size());
    out_.push_back(c);
}

Writer& Writer::end_object() {
    close('}');
    return *this;
}

Writer& Writer::end_array() {
    close(']');
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    write_string(out_, text);
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_.append("null");
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
    return *this;
}

Writer& Writer::u64(std::uint64_t x) {
    before_value();
    write_u64(out_, x);
    return *this;
}

Writer& Writer::i64(std::int64_t x) {
    before_value();
    write_i64(out_, x);
    return *this;
}

Writer& Writer::f32(float x) {
    before_value();
    write_f32(out_, x);
    return *this;
}

Writer& Writer::f64(double x) {
    before_value();
    write_f64(out_, x);
    return *this;
}

// raw adds the text as it is after the usual comma handling, so it must already be one complete
// JSON value; nothing here checks that.
Writer& Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
    return *this;
}

}  // namespace korvelin::json
