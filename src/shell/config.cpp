/*
 * Supports the shell's configuration: version parsing, lookup and Brotli decoding of embedded
 * assets, grant checks, and the first page's HTML. first_page_html inlines the entry module script
 * and the stylesheet when their text cannot end the element early, then adds the start data,
 * either inline with its hash admitted by the policy or as a script tag fetching kStartScriptPath.
 * Last, it writes the policy as a meta tag right after the head tag opens. launch_file_args picks
 * file arguments out of the command line.
 */
#include "shell/config.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <charconv>

#include "shell/script_hash.hpp"

namespace korvelin::shell {

namespace {

// Rejects empty text and a leading zero ("01") but accepts "0"; from_chars fails on overflow, a
// sign or trailing bytes.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// The build part is cut off at the first '+' before the pre-release at the first '-' of what is
// left, so "1.2.3-rc.1+b-7" gives pre-release "rc.1" and build "b-7". Only emptiness of either
// part is checked.
Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (v.build.empty()) return AppError::message("invalid version: " + std::string(text));
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (v.pre_release.empty()) return AppError::message("invalid version: " + std::string(text));
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        std::string_view piece = i < 2 ? rest.substr(0, dot) : rest;
        if ((i < 2 && dot == std::string_view::npos) || !parse_number(piece, *fields[i])) {
            return AppError::message("invalid version: " + std::string(text));
        }
        if (i < 2) rest = rest.substr(dot + 1);
    }
    return v;
}

// A linear search returning the first exact match, or null.
const Asset* AssetSource::find(std::string_view path) const {
    for (const auto& asset : entries) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

Result<std::vector<std::uint8_t>> decompress(const Asset& asset) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return AppError::message("out of memory");
    std::vector<std::uint8_t> out;
    std::size_t available_in = asset.size;
    const std::uint8_t* next_in = asset.data;
    // Each call fills at most this chunk; what it produced is appended before the result is looked
    // at, so the final partial chunk is kept.
    std::uint8_t chunk[16384];
    while (true) {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                              &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All input is given at once, so a request for more input means a truncated stream and
        // counts as corrupt, like a decoder error.
        return AppError::message("corrupt embedded asset " + std::string(asset.path));
    }
}

// Both the window label and the operation must match exactly.
bool Capability::allows(std::string_view window_label, std::string_view operation) const {
    return window_label == window && allowed.contains(std::string(operation));
}

// Global hashes come first, then the page's own; with none the policy is returned unchanged. With
// "default-src 'self'" and hash h the result is "default-src 'self'; script-src 'self' h".
std::string policy_for_page(const AppContext& context, std::string_view page_path) {
    std::string policy = context.content_security_policy;
    std::vector<std::string> hashes;
    if (context.assets) {
        hashes = context.assets->global_script_hashes;
        if (auto it = context.assets->page_script_hashes.find(std::string(page_path));
            it != context.assets->page_script_hashes.end()) {
            hashes.insert(hashes.end(), it->second.begin(), it->second.end());
        }
    }
    if (hashes.empty()) return policy;
    // A hash alone would not admit the external module script in every engine;
    // 'self' keeps the policy's own default for scripts.
    std::string directive = "script-src 'self'";
    for (const auto& h : hashes) directive += " " + h;
    if (!policy.empty()) policy += "; ";
    return policy + directive;
}

std::string start_script(std::string_view json) {
    if (json.empty()) return {};
    // JSON is a script expression as it stands; a "<" is escaped all the same
    // (\u003c means the same in a JSON string), so the text stays inert should
    // it ever be put into a page.
    std::string out = "window.__KORVELIN_START__ = ";
    for (char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    out += ";\n";
    return out;
}

namespace {

// `needle` is lower case.
bool contains_ci(std::string_view text, std::string_view needle) {
    // Only the text side is lowered, which is why the needle must already be lower case.
    auto same = [](char a, char b) { return g_ascii_tolower(a) == b; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), same) != text.end();
}

// Replaces the element `open` + path + `close` with `make(text of path)`, when
// the page names one and its text can stand inside the element that replaces it.
void inline_element(std::string& html, std::string_view open, std::string_view close, const FirstPage& page,
                    const std::function<std::optional<std::string>(const std::string&)>& make) {
    // Only the first occurrence is handled; without an asset_text callback the HTML stays as it
    // is.
    std::size_t at = html.find(open);
    if (at == std::string::npos || !page.asset_text) return;
    std::size_t path_at = at + open.size();
    std::size_t end = html.find(close, path_at);
    if (end == std::string::npos) return;
    std::string path = html.substr(path_at, end - path_at);
    // A path holding a quote is left to be fetched.
    if (path.find('"') != std::string::npos) return;
    auto text = page.asset_text(path);
    if (!text) return;
    auto element = make(*text);
    if (!element) return;
    // Replaces from the start of `open` through the end of `close`.
    html.replace(at, end + close.size() - at, *element);
}

// `policy` with `hash` also admitted for scripts.
std::string admitting(std::string policy, const std::string& hash) {
    // The hash goes right after the first "script-src" keyword: "script-src 'self'" with h becomes
    // "script-src h 'self'". Without the directive, one is appended with 'self'.
    std::size_t at = policy.find("script-src");
    if (at == std::string::npos) return policy + (policy.empty() ? "" : "; ") + "script-src 'self' " + hash;
    return policy.insert(at + std::string_view("script-src").size(), " " + hash);
}

}  // namespace

std::string first_page_html(std::string_view html, const FirstPage& page) {
    std::string out(html);
    std::string policy = page.policy;
    // A text that could end its element early, or bend how the parser finds
    // its end ("<!--" then "<script"), stays a fetch. The policy admits the
    // script already: its digest is that of the file.
    inline_element(out, "<script type=\"module\" crossorigin src=\"", "\"></script>", page,
                   [](const std::string& text) -> std::optional<std::string> {
                       if (contains_ci(text, "</script") || (contains_ci(text, "<!--") && contains_ci(text, "<script"))) {
                           return std::nullopt;
                       }
                       return "<script type=\"module\">" + text + "</script>";
                   });
    inline_element(out, "<link rel=\"stylesheet\" crossorigin href=\"", "\">", page,
                   [](const std::string& text) -> std::optional<std::string> {
                       if (contains_ci(text, "</style")) return std::nullopt;
                       return "<style>" + text + "</style>";
                   });

    std::string start;
    // Start data already in hand wins over a held one; an inline script runs only if the policy
    // admits its hash.
    if (page.start_json) {
        std::string script = start_script(*page.start_json);
        if (!script.empty()) {
            policy = admitting(std::move(policy), script_hash_source(script));
            start = "<script>" + script + "</script>";
        }
    } else if (page.start_held) {
        // The data is not in yet: the page fetches it from the shell's start script path.
        start = "<script src=\"" + std::string(kStartScriptPath) + "\"></script>";
    }
    if (!start.empty()) {
        // Before the head closes, or at the very end when there is no "</head>".
        std::size_t end = out.find("</head>");
        out.insert(end == std::string::npos ? out.size() : end, start);
    }

    std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    // Escaped so that the policy cannot leave the quoted attribute value.
    for (char c : policy) {
        switch (c) {
            case '&': meta += "&amp;"; break;
            case '"': meta += "&quot;"; break;
            case '<': meta += "&lt;"; break;
            case '>': meta += "&gt;"; break;
            default: meta += c;
        }
    }
    meta += "\">";
    // The policy covers only what follows it, so it goes before anything else.
    std::size_t head = out.find("<head");
    // After the '>' that ends the head tag; without a head tag the meta goes first in the
    // document.
    if (head != std::string::npos) head = out.find('>', head);
    out.insert(head == std::string::npos ? 0 : head + 1, meta);
    return out;
}

// args[0] is skipped. Before "--", arguments starting with '-' are dropped as options, while empty
// ones count as files. After it, everything is kept, so {prog, "-v", "a.txt", "--", "-b"} gives
// {"a.txt", "-b"}.
std::vector<std::string> launch_file_args(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool options = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (options && args[i] == "--") {
            options = false;
        } else if (!options || args[i].empty() || args[i][0] != '-') {
            files.push_back(args[i]);
        }
    }
    return files;
}

}  // namespace korvelin::shell
