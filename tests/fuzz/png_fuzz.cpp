// The PNG encoder over random sizes and pixels: libpng must decode every
// answer back to exactly the input.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdf/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint32_t width = 1 + data[0] % 64;
    const std::uint32_t height = 1 + data[1];
    const std::size_t pad = data[2] % 8;
    data += 3;
    size -= 3;
    const std::size_t stride = width * 4 + pad;
    std::vector<std::uint8_t> pixels(stride * height);
    // Repeat the input over the image so that short inputs still fill it.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = size ? data[i % size] : 0;

    // A small chunk limit now and then exercises the IDAT split, and the
    // thread count varies so that banded compression is exercised too.
    korvelin::pdf::PngOptions options;
    if (size && data[0] % 4 == 0) options.max_chunk_length = 64;
    options.max_threads = 1 + pad % 4;
    auto png = korvelin::pdf::encode_png_rgba(pixels.data(), width, height, stride, options);
    if (!png) std::abort();

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png->data(), png->size())) std::abort();
    if (image.width != width || image.height != height) std::abort();
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) std::abort();
    for (std::uint32_t y = 0; y < height; ++y)
        if (std::memcmp(decoded.data() + y * width * 4, pixels.data() + y * stride, width * 4) != 0) std::abort();
    return 0;
}
