// The page URL grammar: which URLs become a Render request, and which get 400.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/protocol.hpp"

namespace korvelin::pdf {
namespace {

TEST(PageUrl, Accepted) {
    struct Case {
        std::string url;
        PageUrl expected;
    };
    const std::vector<Case> cases = {
        {"korvelin://localhost/3/0?w=900", {3, 0, 900}},
        // Leading slashes, extra pieces, other query pieces and a later w= are ignored.
        {"korvelin://localhost//3/0/extra?x=1&w=+0900&w=5", {3, 0, 900}},
        {"korvelin://elsewhere.example/3/0?w=900", {3, 0, 900}},
        {"http://korvelin.localhost/3/0?w=900", {3, 0, 900}},
        {"korvelin://localhost/3/0?w=0", {3, 0, 0}},
        {"korvelin://localhost/007/+00?w=007", {7, 0, 7}},
        {"korvelin://localhost/18446744073709551615/65535?w=4294967295", {18446744073709551615ULL, 65535, 4294967295U}},
        {"korvelin://localhost/1/2?&&w&x=&w=16", {1, 2, 16}},
        {"korvelin://localhost/1/2?w=16&w=abc", {1, 2, 16}},
        {"korvelin://localhost/1/2//?w=16", {1, 2, 16}},
        // A fragment ends the query; what it holds is never read.
        {"korvelin://localhost/3/0?w=900#frag", {3, 0, 900}},
        {"korvelin://localhost/3/0?w=900#&w=5", {3, 0, 900}},
        {"korvelin://localhost/3/0?w=900#", {3, 0, 900}},
        {"korvelin://localhost/3/0?w=9#00", {3, 0, 9}},
    };
    for (const Case& c : cases) {
        std::optional<PageUrl> parsed = parse_page_url(c.url);
        ASSERT_TRUE(parsed.has_value()) << c.url;
        EXPECT_EQ(*parsed, c.expected) << c.url;
    }
}

TEST(PageUrl, Malformed) {
    const std::vector<std::string> cases = {
        "korvelin://localhost/3/0",                  // no query
        "korvelin://localhost/3/0?",                 // empty query: no width
        "korvelin://localhost/3/0?w=",               // empty width
        "korvelin://localhost/3/0?width=900",        // no piece begins with w=
        "korvelin://localhost/3/0?W=900",
        "korvelin://localhost/3/0?w=abc&w=900",      // the first w= piece decides
        "korvelin://localhost/3/0?w=4294967296",
        "korvelin://localhost/3/0?w=-1",
        "korvelin://localhost/3/0?w=+",
        "korvelin://localhost/3/0?w=++1",
        "korvelin://localhost/3/0?w=9%30",
        "korvelin://localhost/3/0?w= 9",
        "korvelin://localhost/3/65536?w=900",
        "korvelin://localhost/3?w=900",              // no page piece
        "korvelin://localhost/3/?w=900",             // empty page piece
        "korvelin://localhost//?w=900",
        "korvelin://localhost?w=900",                // empty path
        "korvelin://localhost/-3/0?w=900",
        "korvelin://localhost/-0/0?w=900",
        "korvelin://localhost/0x3/0?w=900",
        "korvelin://localhost/3%20/0?w=900",
        "korvelin://localhost/18446744073709551616/0?w=900",
        "korvelin://localhost/3.0/0?w=900",
        "korvelin://localhost/3//0?w=900",           // the second piece is the empty one
        // A fragment ends the path and the query, and holds neither.
        "korvelin://localhost/3/0#?w=900",
        "korvelin://localhost/3/0?x=1#&w=900",
        "korvelin://localhost/3#/0?w=900",
        "korvelin://localhost#/3/0?w=900",
    };
    for (const std::string& url : cases) {
        EXPECT_FALSE(parse_page_url(url).has_value()) << url;
    }
}

}  // namespace
}  // namespace korvelin::pdf
