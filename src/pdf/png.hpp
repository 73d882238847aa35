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

// Encodes width x height RGBA pixels whose rows start `stride` bytes apart.
// The image data goes into one IDAT chunk unless it is longer than
// max_chunk_length (a parameter so that the split can be exercised).
// Fails with a description for an empty or oversized image, a stride shorter
// than a row, or a failure of the compressor or of memory.
Result<std::vector<std::uint8_t>> encode_png_rgba(const std::uint8_t* pixels, std::uint32_t width,
                                                  std::uint32_t height, std::size_t stride,
                                                  std::size_t max_chunk_length = kMaxPngChunkLength);

}  // namespace korvelin::pdf
