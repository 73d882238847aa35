#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <cstring>

namespace korvelin::json {
namespace {

std::string f64(double x) {
    std::string s;
    write_f64(s, x);
    return s;
}

std::string f32(float x) {
    std::string s;
    write_f32(s, x);
    return s;
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"/usr/é", "\"/usr/é\""},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"", "\"\""},
        // Escapes found at every offset of the eight-byte stride.
        {"/home/user/a\"b/cdefghij\\klmnopq\x1frs", "\"/home/user/a\\\"b/cdefghij\\\\klmnopq\\u001frs\""},
        {"0123456789abcdef\n", "\"0123456789abcdef\\n\""},
        {"01234567", "\"01234567\""},
        {"\x7f\x80\xff ~!", "\"\x7f\x80\xff ~!\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWriter, StringEscapesMatchTheByteByByteRule) {
    auto reference = [](const std::string& in) {
        std::string out = "\"";
        for (unsigned char c : in) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c < 0x20) {
                const char* named[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       "\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
                if (c < 14 && named[c]) out += named[c];
                else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                }
            } else out += static_cast<char>(c);
        }
        return out + "\"";
    };
    std::mt19937 rng(7);
    const char alphabet[] = {'a', '/', '"', '\\', '\n', '\x01', '\x1f', ' ', '\x7f', '\xc3', '\xa9', 'Z'};
    for (int n = 0; n < 3000; ++n) {
        std::string in(rng() % 40, 'x');
        for (auto& c : in) c = rng() % 3 ? 'p' : alphabet[rng() % sizeof alphabet];
        std::string out;
        write_string(out, in);
        ASSERT_EQ(out, reference(in));
    }
}

TEST(JsonWriter, Float64Forms) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {
        {0.0, "0.0"},       {-0.0, "-0.0"},     {2.0, "2.0"},         {0.25, "0.25"},
        {0.00001, "0.00001"}, {1e-7, "1e-7"},   {1.5e-6, "1.5e-6"},   {1e16, "1e+16"},
        {2.5e20, "2.5e+20"}, {0.1, "0.1"},      {-1.5, "-1.5"},       {9999999999999998.0, "9999999999999998.0"},
        {123456.789, "123456.789"}, {1e15, "1000000000000000.0"}, {0.000012, "0.000012"},
        {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
        {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(f64(c.in), c.out) << c.in;
}

TEST(JsonWriter, Float32Forms) {
    struct Case {
        float in;
        const char* out;
    };
    const Case cases[] = {
        {612.0f, "612.0"},  {792.5f, "792.5"},   {0.1f, "0.1"},         {1e-6f, "0.000001"},
        {9e-7f, "9e-7"},    {1e13f, "1e+13"},    {9.999999e12f, "9999999000000.0"},
        {-3.25f, "-3.25"},  {0.0f, "0.0"},       {std::numeric_limits<float>::infinity(), "null"},
        {16777216.0f, "16777216.0"}, {1.1f, "1.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(f32(c.in), c.out) << c.in;
}

TEST(JsonWriter, FloatsReadBackExactly) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        EXPECT_EQ(std::strtod(f64(d).c_str(), nullptr), d);
        auto b32 = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &b32, sizeof f);
        if (!std::isfinite(f)) continue;
        EXPECT_EQ(std::strtof(f32(f).c_str(), nullptr), f);
    }
}

TEST(JsonWriter, CompactAndPrettyForms) {
    auto build = [](bool pretty) {
        std::string out;
        Writer w(out, pretty);
        w.begin_object();
        w.key("a").u64(1);
        w.key("b").begin_object().key("c").null().key("d").boolean(true).end_object();
        w.key("e").begin_array().end_array();
        w.key("f").begin_object().end_object();
        w.key("g").begin_array().i64(-2).f64(0.5).end_array();
        w.end_object();
        return out;
    };
    EXPECT_EQ(build(false), R"({"a":1,"b":{"c":null,"d":true},"e":[],"f":{},"g":[-2,0.5]})");
    EXPECT_EQ(build(true),
              "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": null,\n    \"d\": true\n  },\n  \"e\": [],\n"
              "  \"f\": {},\n  \"g\": [\n    -2,\n    0.5\n  ]\n}");
}

}  // namespace
}  // namespace korvelin::json
