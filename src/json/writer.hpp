// The JSON writer: compact text for command answers and events, the pretty
// form of settings.json and files.json. Strings escape only '"', '\' and
// U+0000..U+001F; floats are the shortest text that reads back at their width.
// Owns nothing but a reference to the caller's buffer; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::json {

void write_string(std::string& out, std::string_view text);
// Shortest round-trip form: decimal for 1e-6 <= |x| < 1e13, else exponent; null if not finite.
void write_f32(std::string& out, float x);
// Shortest round-trip form: decimal for 1e-5 <= |x| < 1e16, else exponent; null if not finite.
void write_f64(std::string& out, double x);
void write_u64(std::string& out, std::uint64_t x);
void write_i64(std::string& out, std::int64_t x);

// Streams values into `out`, placing commas, and in pretty mode line feeds and
// two-space indents. Keys and values must alternate inside objects.
class Writer {
public:
    explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& null();
    Writer& boolean(bool b);
    Writer& u64(std::uint64_t x);
    Writer& i64(std::int64_t x);
    Writer& f32(float x);
    Writer& f64(double x);
    // A value already written as JSON text by someone else.
    Writer& raw(std::string_view json);

    std::string& buffer() { return out_; }

private:
    void before_value();
    void close(char c);
    void newline_indent(std::size_t depth);

    std::string& out_;
    bool pretty_;
    // One entry per open container: how many members it has so far.
    std::vector<std::uint32_t> counts_;
    bool after_key_ = false;
};

}  // namespace korvelin::json
