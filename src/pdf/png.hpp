// PNG encoder for rendered pages: 8-bit RGBA in, a complete PNG file out
// (IHDR, IDAT, IEND only; adaptive row filters; one fast zlib stream).
// Pure function of its input, safe on any thread; the PDF worker calls it.
// It may spread one image over a few short-lived threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "error/result.hpp"

namespace korvelin::pdf {

// The largest chunk length PNG allows.
inline constexpr std::size_t kMaxPngChunkLength = 2147483647;

// PNG row filter types, as the filter byte of each row holds them.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

struct PngOptions {
    // Image data longer than this is split over several IDAT chunks; smaller
    // values exist only to exercise the split.
    std::size_t max_chunk_length = kMaxPngChunkLength;
    // Threads one image may use; 0 means as many as the machine has (at most 4).
    unsigned max_threads = 0;
};

// Encodes width x height RGBA pixels whose rows start `stride` bytes apart.
// Fails with a description for an empty or oversized image, a stride shorter
// than a row, or a failure of the compressor or of memory.
Result<std::vector<std::uint8_t>> encode_png_rgba(const std::uint8_t* pixels, std::uint32_t width,
                                                  std::uint32_t height, std::size_t stride,
                                                  const PngOptions& options = {});

// The encoder's two stages on their own, on the calling thread, for the
// benchmark: the filtered rows (each with its filter byte), and that data
// as one zlib stream. The arguments must be valid for encode_png_rgba.
std::vector<std::uint8_t> png_filter_rows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                          std::size_t stride);
Result<std::vector<std::uint8_t>> png_deflate_zlib(const std::vector<std::uint8_t>& filtered);

}  // namespace korvelin::pdf
