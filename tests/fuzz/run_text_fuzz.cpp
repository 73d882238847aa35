// UTF-16LE decoding of text runs: never crashes, and what it answers is
// valid UTF-8 that never ends in a line break.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/text_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = korvelin::pdf::decode_run_text(data, size / 2);
    if (text) {
        if (text->empty() || !korvelin::pdf::is_valid_utf8(*text)) std::abort();
        // NULs go before CR and LF, so a NUL may end the text; a line break never does.
        const char last = text->back();
        if (last == '\r' || last == '\n') std::abort();
    }
    std::string uri(reinterpret_cast<const char*>(data), size);
    auto decoded = korvelin::pdf::decode_uri(uri);
    if (decoded && (decoded->empty() || !korvelin::pdf::is_valid_utf8(*decoded))) std::abort();
    return 0;
}
