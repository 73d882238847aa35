/*
 * Converts the per-label window geometry map to and from JSON text and a file. Serialising writes
 * a fixed indented layout by hand. Parsing never throws and drops any record that fails its checks
 * while keeping the rest. Loading a file that cannot be opened gives an empty map, and saving
 * replaces the file through a temporary beside it.
 */
#include "shell/window_state.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "platform/durable_file.hpp"

namespace korvelin::shell {

namespace {

// Sizes beyond this are not a window anyone had.
constexpr int kMaxExtent = 100000;

bool sane_extent(const nlohmann::json& v) {
    // Only positive integers up to kMaxExtent count, so 0, -5, 12.5 and 100001 are all rejected.
    return v.is_number_integer() && v.get<long long>() > 0 && v.get<long long>() <= kMaxExtent;
}

}  // namespace

std::string serialize_window_states(const WindowStates& states) {
    std::string out = "{";
    bool first = true;
    for (const auto& [label, g] : states) {
        // Each record after the first is preceded by a comma, and an empty map yields "{}\n".
        out += first ? "\n  " : ",\n  ";
        first = false;
        json::write_string(out, label);
        out += ": {\n    \"width\": " + std::to_string(g.width) + ",\n    \"height\": " + std::to_string(g.height);
        // A position is written only when both coordinates are known.
        if (g.x && g.y) out += ",\n    \"x\": " + std::to_string(*g.x) + ",\n    \"y\": " + std::to_string(*g.y);
        auto flag = [&](const char* key, bool value) {
            out += ",\n    \"";
            out += key;
            out += value ? "\": true" : "\": false";
        };
        flag("maximized", g.maximized);
        flag("visible", g.visible);
        flag("decorated", g.decorated);
        flag("fullscreen", g.fullscreen);
        out += "\n  }";
    }
    out += first ? "}\n" : "\n}\n";
    return out;
}

WindowStates parse_window_states(std::string_view text) {
    WindowStates states;
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return states;
    for (const auto& [label, record] : doc.items()) {
        if (!record.is_object()) continue;
        auto w = record.find("width"), h = record.find("height");
        // A missing or out-of-range width or height drops the whole record, not just the field.
        if (w == record.end() || h == record.end() || !sane_extent(*w) || !sane_extent(*h)) continue;
        WindowGeometry g;
        g.width = w->get<int>();
        g.height = h->get<int>();
        auto x = record.find("x"), y = record.find("y");
        // The position is kept only when both values are integers within ±kMaxExtent. For example,
        // x -50 with y 200000 leaves the record without a position.
        if (x != record.end() && y != record.end() && x->is_number_integer() && y->is_number_integer() &&
            std::abs(x->get<long long>()) <= kMaxExtent && std::abs(y->get<long long>()) <= kMaxExtent) {
            g.x = x->get<int>();
            g.y = y->get<int>();
        }
        // A named reference: clang 14 cannot capture a structured binding.
        const auto& fields = record;
        auto flag = [&](const char* key, bool& out) {
            auto it = fields.find(key);
            // A missing or non-boolean flag keeps its default from WindowGeometry.
            if (it != fields.end() && it->is_boolean()) out = it->get<bool>();
        };
        flag("maximized", g.maximized);
        flag("visible", g.visible);
        flag("decorated", g.decorated);
        flag("fullscreen", g.fullscreen);
        states.emplace(label, g);
    }
    return states;
}

WindowStates load_window_states(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_window_states(text.str());
}

Status save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    std::filesystem::path tmp = file;
    // For ".window-state.json" the temporary file is ".window-state.json.tmp".
    tmp += ".tmp";
    return platform::replace_file(platform::FileOps::system(), file, tmp, serialize_window_states(states));
}

}  // namespace korvelin::shell
