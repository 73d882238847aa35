// The application's constant configuration as the shell reads it: package
// information, the window, the content security policy, the grant of shell
// operations and the embedded page. Built once before the application exists,
// then only read (any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"

namespace korvelin::shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
};

// "MAJOR.MINOR.PATCH[-pre][+build]".
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string version_text;
    std::string identifier;
    std::string description;
    std::string authors;
    std::string crate_name;  // the lower-case name
};

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    int width = 800, height = 600;
    std::optional<int> min_width, min_height;
    bool resizable = true, maximized = false, fullscreen = false, visible = true, decorations = true, focus = true;
};

// One embedded file: its path ("/index.html") and its Brotli stream.
struct Asset {
    std::string_view path;
    const std::uint8_t* data;
    std::size_t size;
};

struct AssetSource {
    std::span<const Asset> entries;
    // Hash sources ("'sha256-...'") added to the script sources of every HTML page.
    std::vector<std::string> global_script_hashes;
    // Per page: hash sources of its inline scripts.
    std::map<std::string, std::vector<std::string>> page_script_hashes;

    const Asset* find(std::string_view path) const;
};

// Brotli-decodes an asset; fails on a corrupt stream.
Result<std::vector<std::uint8_t>> decompress(const Asset& asset);

// The operations of the page's script interface that the window may call,
// for the windows whose label matches `window`, from pages of the application
// itself only.
struct Capability {
    std::string window = "main";
    std::set<std::string> allowed;

    bool allows(std::string_view window_label, std::string_view operation) const;
};

struct AppContext {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::unique_ptr<AssetSource> assets;
    Capability capability;
};

// The policy with the script hashes folded in as a script-src directive that
// also admits the page's own origin.
std::string policy_for_page(const AppContext& context, std::string_view page_path);

// The script that carries the page's start data. The first page asks for it
// before its own script runs, and the shell answers once the data is in.
inline constexpr std::string_view kStartScriptPath = "/korvelin-start.js";

// The start script's text: `json` as the page global __KORVELIN_START__, or
// nothing when there is no data.
std::string start_script(std::string_view json);

// The arguments of a launch that GApplication hands over as files to open:
// those after the program's name that are not options, and all after "--".
std::vector<std::string> launch_file_args(const std::vector<std::string>& args);

// What goes into the first page besides its HTML.
struct FirstPage {
    std::string policy;
    // The start data when it is in by the time the page loads; else, with
    // `start_held`, the page asks for it through the start script.
    std::optional<std::string> start_json;
    bool start_held = false;
    // The text of the page's own script or stylesheet at a path, if it has one.
    std::function<std::optional<std::string>(std::string_view path)> asset_text;
};

// The first page as loaded straight into the web view, which has no response
// headers to carry the policy and where every fetch waits for the shell's own
// loop: the policy as a meta element at the head's start, the page's module
// script and stylesheet inlined, and the start data (or the script that
// brings it) at the head's end.
std::string first_page_html(std::string_view html, const FirstPage& page);

}  // namespace korvelin::shell
