// The reading-position command. Main thread; takes AppState's data lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error/result.hpp"

namespace korvelin::state {
struct AppState;
}

namespace korvelin::commands {

// Stores page, offset and zoom (none: fit width) as given, creating the
// file's record when needed, and saves files.json.
Status save_reading_state(state::AppState& state, const std::string& path, std::uint16_t page, double page_offset,
                          std::optional<double> zoom);

}  // namespace korvelin::commands
