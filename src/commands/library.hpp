// The library and settings commands: settings, the library folder and its
// list, pins, the last file, and opening links in the system's handler. Run on
// the main thread by the dispatcher; they take AppState's locks one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "error/result.hpp"
#include "library/scan.hpp"
#include "platform/environment.hpp"
#include "shell/app.hpp"

namespace korvelin::state {
struct AppState;
}

namespace korvelin::commands {

// {"libraryPath":..,"lastFile":..} as held in memory.
std::string get_settings(state::AppState& state);

// Checks that the folder can be read and watched, saves it, replaces the
// watcher and answers the new folder's library list. A folder refused changes
// nothing.
Result<std::vector<library::LibraryEntry>> set_library_folder(shell::AppHandle& app, state::AppState& state, const std::string& path);

std::vector<library::LibraryEntry> get_library(state::AppState& state);

Status set_pinned(state::AppState& state, const std::string& path, bool pinned);

// None clears the last file.
Status set_last_file(state::AppState& state, std::optional<std::string> path);

// Hands an http, https or mailto URL to the system opener, detached, with
// the environment `env` (the user's).
Status open_url(std::string_view url, const platform::Environment& env);

// The system opener.
inline constexpr const char* kOpenerProgram = "/usr/bin/xdg-open";

// True for the link beginnings we hand on: "http://", "https://", "mailto:",
// ASCII letters compared without regard to case.
bool is_openable_url(std::string_view url);

// open_url with the opener named; tests point it at a recording script.
Status open_url_with(std::string_view url, const std::string& opener, const platform::Environment& env);

}  // namespace korvelin::commands
