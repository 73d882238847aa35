/*
 * Checks encode_png_rgba by decoding its output with the test-side reader. The tests cover the
 * chunk layout and header fields, an exact pixel round trip, the filter chosen for each row
 * against the plain adaptive rule, reading through a padded stride, splitting IDAT at a length
 * limit, and refusing input it cannot encode. Test images come from make_pixels, which turns a
 * function returning 0xRRGGBBAA into packed RGBA bytes. The options exercised are max_threads and
 * max_chunk_length.
 */
#include "pdf/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pdf/png_support.hpp"  // tests/pdf

namespace korvelin::pdf {
namespace {

using testing::decode_png;
using testing::expected_filters;

using PixelFn = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>;  // 0xRRGGBBAA

// The bytes come out in R, G, B, A order: 0x2060C0FF becomes 0x20, 0x60, 0xC0, 0xFF.
std::vector<std::uint8_t> make_pixels(std::uint32_t w, std::uint32_t h, const PixelFn& fn) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = fn(x, y);
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(v >> 24);
            p[1] = static_cast<std::uint8_t>(v >> 16);
            p[2] = static_cast<std::uint8_t>(v >> 8);
            p[3] = static_cast<std::uint8_t>(v);
        }
    }
    return px;
}

// Black glyph-like strokes on white, like a text page, with a few coloured bits.
std::uint32_t text_like(std::uint32_t x, std::uint32_t y) {
    // Ink falls only in 12-row bands repeating every 24 rows, where (7x+3y) mod 11 < 3. Every
    // fifth 40-pixel column block stays blank.
    const bool line = (y % 24) < 12;
    const bool ink = line && ((x * 7 + y * 3) % 11 < 3) && (x / 40) % 5 != 4;
    if (!ink) return 0xFFFFFFFF;
    // Ink in blocks where (x/200 + y/300) mod 7 is 3 is blue; elsewhere it alternates between dark
    // grey and black.
    if ((x / 200 + y / 300) % 7 == 3) return 0x2060C0FF;
    return ((x + y) % 3 == 0) ? 0x404040FF : 0x000000FF;
}

TEST(PngEncoder, WritesSignatureIhdrIdatIendOnly) {
    // Red is x*80, blue is y*90 and alpha is 0x7F, so pixel (2,1) is 0xA0005A7F.
    const auto px = make_pixels(3, 2, [](std::uint32_t x, std::uint32_t y) { return (x * 80u) << 24 | (y * 90u) << 8 | 0x7F; });
    auto encoded = encode_png_rgba(px.data(), 3, 2, 12);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    const auto png = decode_png(*encoded);
    ASSERT_EQ(png.error, "");

    std::vector<std::string> types;
    for (const auto& c : png.chunks) types.push_back(c.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, 6);
    // Compression, filter and interlace methods are all 0, so the image is not interlaced.
    EXPECT_EQ(png.methods, (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_TRUE(png.chunks[2].data.empty());
    ASSERT_GE(png.zlib_stream.size(), 2u);
    // 0x78 means deflate with a 32 KiB window. 0x01 means no preset dictionary and the lowest
    // level hint, and it makes the pair a multiple of 31.
    EXPECT_EQ(png.zlib_stream[0], 0x78);
    EXPECT_EQ(png.zlib_stream[1], 0x01);
    EXPECT_EQ(png.pixels, px);
}

struct RoundTripCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    PixelFn pixel;
};

// Pixels come back exactly and every row carries the filter the rule picks.
// The large cases span several compression batches and, with more than one
// thread, several bands whose pieces join into one stream.
TEST(PngEncoder, RoundTripsAndPicksTheAdaptiveFilterForEveryRow) {
    std::mt19937 rng(7);
    // The noise is drawn once, so both thread counts encode the same pixels.
    std::vector<std::uint32_t> noise(700 * 300);
    for (auto& v : noise) v = rng();
    const std::vector<RoundTripCase> cases = {
        {"one pixel", 1, 1, [](auto, auto) { return 0x11223344u; }},
        {"one column", 1, 300, [](auto, std::uint32_t y) { return y * 0x01020304u; }},
        {"one row", 500, 1, [](std::uint32_t x, auto) { return x * 0x03050709u; }},
        {"horizontal gradient", 256, 64, [](std::uint32_t x, auto) { return (x << 24) | (x << 16) | (x << 8) | 0xFF; }},
        {"vertical gradient", 64, 256, [](auto, std::uint32_t y) { return (y << 24) | ((255 - y) << 8) | 0xFF; }},
        {"diagonal", 300, 200, [](std::uint32_t x, std::uint32_t y) { return ((x + y) & 0xFF) * 0x01010101u; }},
        {"noise", 700, 300, [&noise](std::uint32_t x, std::uint32_t y) { return noise[y * 700 + x]; }},
        {"text page", 1224, 1584, text_like},
        {"wide text", 8192, 40, text_like},
    };
    for (const auto& c : cases) {
        const auto px = make_pixels(c.width, c.height, c.pixel);
        const auto filters = expected_filters(px, c.width, c.height);
        // Only the decoded pixels and filter bytes are compared, not the encoded bytes, so the
        // outputs for one and four threads need not match byte for byte.
        for (unsigned threads : {1U, 4U}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            auto encoded = encode_png_rgba(px.data(), c.width, c.height, std::size_t{c.width} * 4,
                                           {.max_threads = threads});
            ASSERT_TRUE(encoded.ok()) << encoded.error().text();
            const auto png = decode_png(*encoded);
            ASSERT_EQ(png.error, "");
            EXPECT_EQ(png.width, c.width);
            EXPECT_EQ(png.height, c.height);
            // EXPECT_TRUE on == keeps a failure from printing the whole large vectors.
            EXPECT_TRUE(png.pixels == px);
            EXPECT_TRUE(png.filter_bytes == filters);
        }
    }
}

// Hand-worked rows that pin the tie rules. A flat image: the first row's Sub
// and Paeth sums tie (Paeth, the later, wins); later rows have Up at zero,
// which stops the search although Paeth would be zero too. Alternating rows
// of 0x01 and 0x00 bytes: a zero row has Sub at zero, which stops the search
// before Average and Paeth, also zero.
TEST(PngEncoder, TiesGoToTheLaterFilterAndZeroStops) {
    struct Case {
        const char* name;
        PixelFn pixel;
        std::vector<std::uint8_t> filters;
    };
    // Flat white, row 0: Up sums 40 (each 0xFF reads as -1), Sub and Paeth both sum 4, and Average
    // sums 4 + 36×128.
    const Case cases[] = {
        {"flat white", [](auto, auto) { return 0xFFFFFFFFu; }, {4, 2, 2, 2}},
        {"alternating rows", [](auto, std::uint32_t y) { return y % 2 == 0 ? 0x01010101u : 0u; }, {4, 1, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto px = make_pixels(10, 4, c.pixel);
        auto encoded = encode_png_rgba(px.data(), 10, 4, 40);
        ASSERT_TRUE(encoded.ok());
        const auto png = decode_png(*encoded);
        ASSERT_EQ(png.error, "");
        EXPECT_EQ(png.filter_bytes, c.filters);
        EXPECT_EQ(png.pixels, px);
    }
}

TEST(PngEncoder, ReadsRowsThroughTheStrideOnly) {
    constexpr std::uint32_t w = 50, h = 30;
    // 224 bytes per row: 200 of pixels, then 24 bytes of 0xAB.
    constexpr std::size_t stride = w * 4 + 24;
    const auto packed = make_pixels(w, h, text_like);
    std::vector<std::uint8_t> padded(stride * h, 0xAB);  // padding must not leak in
    for (std::uint32_t y = 0; y < h; ++y) {
        std::copy_n(&packed[y * w * 4], w * 4, &padded[y * stride]);
    }
    auto encoded = encode_png_rgba(padded.data(), w, h, stride);
    ASSERT_TRUE(encoded.ok());
    const auto png = decode_png(*encoded);
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.pixels, packed);
}

TEST(PngEncoder, SplitsImageDataOnlyBeyondTheChunkLimit) {
    const auto px = make_pixels(120, 90, text_like);
    auto whole = encode_png_rgba(px.data(), 120, 90, 480);
    ASSERT_TRUE(whole.ok());
    const auto one = decode_png(*whole);
    ASSERT_EQ(one.error, "");
    const std::size_t stream_length = one.zlib_stream.size();
    // A stream longer than 250 bytes split at 100 gives at least three IDAT chunks.
    ASSERT_GT(stream_length, 250u);

    // A limit equal to the stream length still fits it in one IDAT chunk.
    auto fits = encode_png_rgba(px.data(), 120, 90, 480, {.max_chunk_length = stream_length});
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(decode_png(*fits).chunks.size(), 3u);

    constexpr std::size_t limit = 100;
    auto split = encode_png_rgba(px.data(), 120, 90, 480, {.max_chunk_length = limit});
    ASSERT_TRUE(split.ok());
    const auto png = decode_png(*split);
    ASSERT_EQ(png.error, "");
    // Ceiling division: a 1234-byte stream gives 13 IDAT chunks, 15 chunks in all.
    ASSERT_EQ(png.chunks.size(), 2 + (stream_length + limit - 1) / limit);
    EXPECT_EQ(png.chunks.front().type, "IHDR");
    EXPECT_EQ(png.chunks.back().type, "IEND");
    for (std::size_t i = 1; i + 1 < png.chunks.size(); ++i) {
        EXPECT_EQ(png.chunks[i].type, "IDAT");
        // Every IDAT chunk but the last is filled to the limit; the last holds the remainder.
        if (i + 2 < png.chunks.size()) {
            EXPECT_EQ(png.chunks[i].data.size(), limit);
        }
    }
    // Splitting moves only chunk boundaries; the compressed bytes stay the same.
    EXPECT_EQ(png.zlib_stream, one.zlib_stream);
    EXPECT_EQ(png.pixels, px);
}

TEST(PngEncoder, RefusesWhatItCannotEncode) {
    const std::vector<std::uint8_t> px(64 * 4, 0xFF);
    struct Case {
        const char* name;
        const std::uint8_t* pixels;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t stride;
    };
    // A row 8 pixels wide needs 32 bytes, one more than the stride of 31. A width of 0x80000000 is
    // above PNG's largest width of 2^31−1, and the 256-byte buffer is far smaller than such a row.
    const Case cases[] = {
        {"zero width", px.data(), 0, 4, 64},
        {"zero height", px.data(), 4, 0, 16},
        {"no buffer", nullptr, 4, 4, 16},
        {"stride shorter than a row", px.data(), 8, 4, 31},
        {"width beyond PNG", px.data(), 0x80000000u, 1, std::size_t{0x80000000u} * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoded = encode_png_rgba(c.pixels, c.width, c.height, c.stride);
        ASSERT_FALSE(encoded.ok());
        EXPECT_EQ(encoded.error().kind(), AppError::Kind::Message);
        EXPECT_FALSE(encoded.error().payload().empty());
    }
}

}  // namespace
}  // namespace korvelin::pdf
