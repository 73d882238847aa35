// File URLs as run events hand them over: GLib's URL parser, then
// file_url_to_path. Never crashes; a path it gives is absolute, free of NUL
// bytes and valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <glib.h>

#include "app/events.hpp"
#include "shell/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = korvelin::shell::parse_url(text);
    if (!url) return 0;
    auto path = korvelin::app::file_url_to_path(*url);
    if (!path) return 0;
    if (path->empty() || (*path)[0] != '/') std::abort();
    if (path->find('\0') != std::string::npos) std::abort();
    if (!g_utf8_validate(path->data(), static_cast<gssize>(path->size()), nullptr)) std::abort();
    return 0;
}
