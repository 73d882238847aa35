// The reading-position command. Called on the main thread; takes AppState's
// data lock, and saves on a thread of the task runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "shell/app.hpp"

namespace korvelin::state {
struct AppState;
}

namespace korvelin::commands {

// Stores page, offset and zoom (none: fit width) as given, creating the
// file's record when needed, at once and in the order the calls come; then
// saves files.json on a task thread and tells `done` how that went.
void save_reading_state(shell::AppHandle& app, state::AppState& state, const std::string& path, std::uint16_t page,
                        double page_offset, std::optional<double> zoom, std::function<void(Status)> done);

}  // namespace korvelin::commands
