// Test-side PNG reader: splits a file into chunks, checks their CRCs, inflates
// the image data with zlib (independent of the encoder's igzip) and undoes
// the row filters. Also the adaptive filter rule written out plainly, to
// check the encoder's fast version against.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace korvelin::pdf::testing {

// One chunk as read from the file: its four-character type and its payload, without the length
// field or the CRC.
struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The fields fill in as decoding goes, so after an error they hold what was read up to that step.
// After a bad filter type, for example, the chunks, header fields and stream are all set.
struct DecodedPng {
    std::string error;  // empty when the file decoded
    std::vector<Chunk> chunks;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    std::array<std::uint8_t, 3> methods{};  // compression, filter, interlace
    // The payloads of every IDAT chunk, joined in file order.
    std::vector<std::uint8_t> zlib_stream;
    // On a bad filter type this ends with the offending byte, because each byte is recorded before
    // it is checked.
    std::vector<std::uint8_t> filter_bytes;  // one per row
    std::vector<std::uint8_t> pixels;        // RGBA, rows packed
};

// PNG stores lengths, CRCs and IHDR fields big-endian. The caller must make sure four bytes are
// readable at p.
inline std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Paeth predictor on whole ints: it returns whichever of a, b, c is nearest to a+b-c, with ties
// going to a, then b. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so the result is c.
inline std::uint8_t paeth_reference(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// The predictor of filter type `type` for byte i of a row (bpp 4).
inline std::uint8_t predictor(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t i) {
    // For the first pixel (i<4) the left and upper-left bytes count as zero. prev must be a row of
    // the same length, all zeros for the first row.
    const int a = i >= 4 ? row[i - 4] : 0;
    const int b = prev[i];
    const int c = i >= 4 ? prev[i - 4] : 0;
    switch (type) {
    case 1: return static_cast<std::uint8_t>(a);
    case 2: return static_cast<std::uint8_t>(b);
    // The sum is taken in int, so it cannot wrap at 8 bits: a=200, b=100 predicts 150.
    case 3: return static_cast<std::uint8_t>((a + b) / 2);
    case 4: return paeth_reference(a, b, c);
    // Type 0 (None) and any unknown type predict 0.
    default: return 0;
    }
}

// The adaptive rule: Up, Sub, Average, Paeth in this order; smallest sum of
// the filtered bytes read as signed; ties to the later; a zero sum stops.
inline std::uint8_t expected_filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    int best = -1;
    long best_sum = 0;
    for (int type : {2, 1, 3, 4}) {
        long sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Each filtered byte is read as a signed 8-bit value: 0xFF counts 1 and 0x80 counts
            // 128.
            const auto filtered = static_cast<std::int8_t>(static_cast<std::uint8_t>(row[i] - predictor(type, row, prev, i)));
            sum += std::abs(int{filtered});
        }
        // Using <= lets a later filter with an equal sum replace the earlier one. Sums are never
        // negative, so a zero sum always gets here and breaks.
        if (best < 0 || sum <= best_sum) {
            best = type;
            best_sum = sum;
            if (sum == 0) break;
        }
    }
    // Only types 1 to 4 can be returned, never None. With n=0 every sum is zero, so Up is picked
    // first and the search stops there.
    return static_cast<std::uint8_t>(best);
}

inline DecodedPng decode_png(const std::vector<std::uint8_t>& file) {
    DecodedPng png;
    static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSig, 8) != 0) {
        png.error = "bad signature";
        return png;
    }
    std::size_t at = 8;
    while (at < file.size()) {
        // Twelve bytes are the length, type and CRC, four bytes each.
        if (file.size() - at < 12) {
            png.error = "truncated chunk";
            return png;
        }
        const std::uint32_t length = read_be32(&file[at]);
        // The check is written as a subtraction so a huge length cannot overflow at + 12 + length.
        // The previous check keeps file.size() - at at 12 or more.
        if (file.size() - at - 12 < length) {
            png.error = "chunk overruns file";
            return png;
        }
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        chunk.data.assign(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + length));
        // The CRC covers the type and the data but not the length.
        const auto crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], 4 + length));
        if (crc != read_be32(&file[at + 8 + length])) {
            png.error = "bad CRC in " + chunk.type;
            return png;
        }
        at += 12 + length;
        png.chunks.push_back(std::move(chunk));
    }
    // Only the first chunk is checked here; where IEND falls is not checked.
    if (png.chunks.empty() || png.chunks[0].type != "IHDR" || png.chunks[0].data.size() != 13) {
        png.error = "no IHDR first";
        return png;
    }
    const auto& ihdr = png.chunks[0].data;
    png.width = read_be32(&ihdr[0]);
    png.height = read_be32(&ihdr[4]);
    png.bit_depth = ihdr[8];
    png.colour_type = ihdr[9];
    png.methods = {ihdr[10], ihdr[11], ihdr[12]};
    // The IDAT data is gathered before the format check, so zlib_stream is filled even for images
    // that are not RGBA.
    for (const Chunk& c : png.chunks) {
        if (c.type == "IDAT") png.zlib_stream.insert(png.zlib_stream.end(), c.data.begin(), c.data.end());
    }
    if (png.bit_depth != 8 || png.colour_type != 6) {
        png.error = "not 8-bit RGBA";
        return png;
    }

    // Each stored row has one filter byte ahead of its pixels: a 3x2 image inflates to 2 × 13 = 26
    // bytes.
    const std::size_t row_bytes = std::size_t{png.width} * 4;
    std::vector<std::uint8_t> filtered((row_bytes + 1) * png.height);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        png.error = "inflateInit";
        return png;
    }
    z.next_in = png.zlib_stream.data();
    z.avail_in = static_cast<uInt>(png.zlib_stream.size());
    z.next_out = filtered.data();
    z.avail_out = static_cast<uInt>(filtered.size());
    const int rc = inflate(&z, Z_FINISH);  // checks the Adler-32 trailer too
    // Both the output and the input must be used up exactly, so a short image or bytes trailing
    // the stream are reported as a size mismatch.
    const bool exact = z.avail_out == 0 && z.avail_in == 0;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || !exact) {
        png.error = "inflate: rc " + std::to_string(rc) + (exact ? "" : ", size mismatch");
        return png;
    }

    png.pixels.assign(row_bytes * png.height, 0);
    const std::vector<std::uint8_t> zero(row_bytes, 0);
    for (std::uint32_t y = 0; y < png.height; ++y) {
        const std::uint8_t* in = &filtered[y * (row_bytes + 1)];
        std::uint8_t* row = &png.pixels[y * row_bytes];
        // The previous row is already unfiltered when this row is decoded, as the predictors need.
        const std::uint8_t* prev = y == 0 ? zero.data() : row - row_bytes;
        const int type = in[0];
        png.filter_bytes.push_back(in[0]);
        if (type > 4) {
            png.error = "bad filter type";
            return png;
        }
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // Bytes are rebuilt in increasing order, so row[i-4], used as the left neighbour, is
            // already reconstructed.
            row[i] = static_cast<std::uint8_t>(in[1 + i] + predictor(type, row, prev, i));
        }
    }
    return png;
}

// The filter byte the rule picks for each row of packed RGBA pixels.
inline std::vector<std::uint8_t> expected_filters(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                                  std::uint32_t height) {
    // The rule is applied to the raw pixel rows. These must be packed, with a stride of width×4.
    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::vector<std::uint8_t> zero(row_bytes, 0);
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &pixels[y * row_bytes];
        out.push_back(expected_filter(row, y == 0 ? zero.data() : row - row_bytes, row_bytes));
    }
    return out;
}

}  // namespace korvelin::pdf::testing
