// The page URL grammar: never crashes, and whatever it accepts it reads back
// from the canonical form of the same request.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pdf/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view url(reinterpret_cast<const char*>(data), size);
    auto parsed = korvelin::pdf::parse_page_url(url);
    if (!parsed) return 0;
    std::string canonical = "korvelin://localhost/" + std::to_string(parsed->doc_id) + "/" +
                            std::to_string(parsed->page_index) + "?w=" + std::to_string(parsed->width);
    auto again = korvelin::pdf::parse_page_url(canonical);
    if (!again || !(*again == *parsed)) std::abort();
    return 0;
}
