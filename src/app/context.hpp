// The application's constant configuration: package information, the main
// window, the content security policy, the grant of the page's shell
// operations and the embedded page. Built once, on the context thread of
// run(); read only by the shell afterwards.
#pragma once

#include <string_view>

#include "error/result.hpp"
#include "shell/config.hpp"

namespace korvelin::app {

inline constexpr std::string_view kProductName = "Korvelin";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "app.korvelin.reader";
inline constexpr std::string_view kDescription = "A fast PDF reader built on pdfium";

// Four directives, no trailing semicolon; the script digest is added by the
// shell for every HTML page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' korvelin: http://korvelin.localhost https://korvelin.localhost data:; "
    "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";

// The embedded page, generated at build time from web/dist.
shell::AssetSource embedded_assets();

// Fills the whole configuration; takes ownership of the asset source.
Result<shell::AppContext> build_app_context(shell::AssetSource assets);

}  // namespace korvelin::app
