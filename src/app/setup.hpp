// The setup hook: the File menu's items, the data folder, the settings and
// reading state, the PDF worker, the library watcher and AppState, in that
// order. Runs once, on the main thread, before any command reaches the program.
#pragma once

#include <vector>

#include "error/result.hpp"
#include "shell/application.hpp"
#include "shell/menu.hpp"

namespace korvelin::app {

inline constexpr const char* kPdfiumFolder = "pdfium";

Status setup_app(shell::Application& app);

// The first submenu whose text is exactly "File".
shell::MenuItem* find_file_submenu(std::vector<shell::MenuItem>& items);

shell::MenuItem new_file_submenu();

// "Open PDF…", "Change Library Folder…" and a separator, put at the top of
// the menu's "File" submenu, or into a new "File" at top-level position 1.
Status add_file_menu_items(shell::Menu& menu);

}  // namespace korvelin::app
