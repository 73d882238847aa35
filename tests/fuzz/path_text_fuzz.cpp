// Path bytes as they travel: any bytes survive to_text and to_bytes exactly,
// the text is valid UTF-8, and its display form is the bytes' own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "paths/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace paths = korvelin::paths;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = paths::to_text(bytes);
    if (!paths::is_valid_utf8(text)) std::abort();
    if (paths::to_bytes(text) != bytes) std::abort();
    if (paths::display_text(text) != paths::lossy_text(bytes)) std::abort();
    if (paths::is_plain(bytes) != (text == bytes)) std::abort();
    return 0;
}
