/*
 * Fills a shell::AppContext from the constants in the header and hands it back by value. It builds
 * one window labelled "main" and grants that same label a fixed list of page operations. It moves
 * the given asset source onto the heap. The only way it fails is when kVersion does not parse as a
 * semantic version.
 */
#include "app/context.hpp"

#include <memory>
#include <string>
#include <utility>

namespace korvelin::app {

Result<shell::AppContext> build_app_context(shell::AssetSource assets) {
    shell::AppContext context;
    context.package.name = std::string(kProductName);
    context.package.version_text = std::string(kVersion);
    context.package.identifier = std::string(kIdentifier);

    shell::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = std::string(kProductName);
    window.width = 1280;
    window.height = 860;
    window.min_width = 760;
    window.min_height = 500;
    context.windows.push_back(std::move(window));

    context.content_security_policy = std::string(kContentSecurityPolicy);
    context.dev_url = "http://localhost:1420/";
    context.frontend_dist = "../dist";
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
    context.assets = std::make_unique<shell::AssetSource>(std::move(assets));

    // Parsed after the rest is filled, and its error is returned in place of the partly built
    // context.
    auto version = shell::parse_semver(kVersion);
    if (!version) return std::move(version).error();
    context.package.version = std::move(*version);
    context.package.authors = "";
    context.package.description = std::string(kDescription);
    context.package.crate_name = "korvelin";

    // Must match the window label set above, or the grant names a window that does not exist.
    context.capability.window = "main";
    context.capability.allowed = {"invoke",         "listen",           "unlisten",      "openDialog",
                                  "homeDir",        "onCloseRequested", "destroyWindow", "startDragging",
                                  "toggleMaximize"};
    return context;
}

}  // namespace korvelin::app
