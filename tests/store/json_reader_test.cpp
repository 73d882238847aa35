/*
 * Checks the JSON reader's parse: which whole texts it accepts or refuses, where it stops nesting,
 * how a number token converts to bounded unsigned, signed and double values, and how objects keep
 * their members. Each refused text must also come with a non-empty error message. Objects are
 * ordered lists of key and value pairs, so repeated keys survive and find_member picks among them.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvelin::json {
namespace {

// Wraps a bare 0 in `depth` copies of `open` and `close`; nested(2, "[", "]") gives "[[0]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(JsonReader, AcceptsAndRefusesWholeTexts) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {" \t\r\n{} \n", true},
        {"[1, 2.5, -3, true, null, \"x\", {\"a\": []}]", true},
        {"1e-400", true},  // underflows to zero; only overflow is refused
        {"", false},
        {"  ", false},
        {"{} x", false},
        {"{}}", false},
        {"[1,]", false},
        {"{\"a\": 1,}", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"NaN", false},
        {"Infinity", false},
        {"1e400", false},
        {"-1e400", false},
        {std::string(400, '9'), false},  // an integer token too large even for a float
        {"'a'", false},
        {"/* c */ 1", false},
        {"\xEF\xBB\xBF{}", false},
        {"\"a\tb\"", false},           // raw control character in a string
        {"\"\xFF\"", false},            // ill-formed UTF-8
        {"\"\\ud800\"", false},         // lone surrogate
        {"\"\xED\xA0\x80\"", false},     // surrogate encoded in UTF-8
        {"\"\xC0\xAF\"", false},         // overlong encoding
        {"\x0c{}", false},               // form feed is not whitespace here
        {std::string("{}\0", 3), false},
        {std::string("{}\0 x", 5), false},
        {std::string("[\"a\0\"]", 6), false},
    };
    // A case passes only when parse agrees with `valid`; a refusal must also fill `error`.
    for (const auto& c : cases) {
        std::string error;
        const bool ok = parse(c.text, &error).has_value();
        EXPECT_EQ(ok, c.valid) << c.text;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

// 127 levels parse and 128 do not; in the mixed case each "[{\"k\":" adds two levels, so 64
// repeats reach 128.
TEST(JsonReader, NestingOf128LevelsIsRefused) {
    EXPECT_TRUE(parse(nested(127, "[", "]")));
    EXPECT_FALSE(parse(nested(128, "[", "]")));
    EXPECT_TRUE(parse(nested(127, "{\"k\":", "}")));
    EXPECT_FALSE(parse(nested(128, "{\"k\":", "}")));
    EXPECT_FALSE(parse(nested(64, "[{\"k\":", "}]")));
    // Far deeper than any stack would take recursively.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

// A token with a fraction or exponent gives no integer even when its value is whole, as "7.0" and
// "7e0" show.
TEST(JsonReader, TellsIntegerTokensFromFloats) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> as_u16;
        std::optional<std::uint64_t> as_u64;
        std::optional<std::int64_t> as_i64;
        double f64;
    };
    const Case cases[] = {
        {"7", 7, 7, 7, 7.0},
        {"7.0", {}, {}, {}, 7.0},
        {"7e0", {}, {}, {}, 7.0},
        {"65535", 65535, 65535, 65535, 65535.0},
        {"65536", {}, 65536, 65536, 65536.0},
        {"-1", {}, {}, -1, -1.0},
        {"18446744073709551615", {}, 18446744073709551615u, {}, 18446744073709551615.0},
        {"18446744073709551616", {}, {}, {}, 18446744073709551616.0},
        {"-9223372036854775808", {}, {}, INT64_MIN, -9223372036854775808.0},
        {"-9223372036854775809", {}, {}, {}, -9223372036854775809.0},
        {"0.1", {}, {}, {}, 0.1},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        // The argument is an upper bound: 65536 fails under 0xFFFF yet fits the default 64-bit
        // range.
        EXPECT_EQ(v->as_unsigned(0xFFFF), c.as_u16) << c.text;
        EXPECT_EQ(v->as_unsigned(), c.as_u64) << c.text;
        EXPECT_EQ(v->as_signed(), c.as_i64) << c.text;
        EXPECT_EQ(v->as_f64(), c.f64) << c.text;
    }
    // 2^64 is written as an integer but fits no integer type, so the two flags differ.
    auto big = parse("18446744073709551616");
    EXPECT_TRUE(big->as_number()->integer_token);
    EXPECT_FALSE(big->as_number()->integer_in_range);
}

TEST(JsonReader, KeepsMembersInOrderWithRepeats) {
    auto v = parse(R"({"b": "\u00e9\/\"", "a": 1, "b": [null]})");
    ASSERT_TRUE(v);
    const Object* o = v->as_object();
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 3u);
    EXPECT_EQ((*o)[0].first, "b");
    EXPECT_EQ(*(*o)[0].second.as_string(), "\xC3\xA9/\"");
    EXPECT_EQ((*o)[1].first, "a");
    EXPECT_TRUE((*o)[2].second.as_array()->at(0).is_null());

    // find_member returns the first member with the key and sets `duplicate` when a later one
    // repeats it; a missing key gives nullptr and resets the flag to false.
    bool duplicate = false;
    EXPECT_EQ(find_member(*o, "a", &duplicate), &(*o)[1].second);
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(find_member(*o, "b", &duplicate), &(*o)[0].second);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(find_member(*o, "c", &duplicate), nullptr);
    EXPECT_FALSE(duplicate);
}

}  // namespace
}  // namespace korvelin::json
