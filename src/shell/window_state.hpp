// The window-geometry record kept in ".window-state.json": per window label,
// the normal size, position where known, and the maximised, visible,
// decorated and full-screen flags. Pure data and its file form; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace korvelin::shell {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowGeometry {
    int width = 0, height = 0;
    std::optional<int> x, y;
    bool maximized = false, visible = true, decorated = true, fullscreen = false;
};

using WindowStates = std::map<std::string, WindowGeometry>;

std::string serialize_window_states(const WindowStates& states);
// A malformed file or record yields nothing for it: the window opens on its
// configured defaults.
WindowStates parse_window_states(std::string_view text);

WindowStates load_window_states(const std::filesystem::path& file);
// Through a temporary file beside the target, flushed, and a rename.
Status save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace korvelin::shell
