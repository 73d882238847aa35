// The menu and run-event handlers: the File menu's two items become
// "menu-open-file" and "menu-change-folder"; files handed over by the desktop
// are queued in PendingOpenFiles and announced with one "open-file" per
// batch. Main thread (the shell's event loop). The open document's file
// changing on disk becomes "document-changed" with its path (any thread).
#pragma once

#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "shell/application.hpp"
#include "shell/url.hpp"

namespace korvelin::app {

void on_menu_event(shell::AppHandle& app, const shell::MenuEvent& event);
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);

// The path of a file URL, or nothing: the path must begin with "/" and the
// host be absent or "localhost"; the scheme is not looked at.
std::optional<std::string> file_url_to_path(const shell::Url& url);

// Tells the page that the file at `path`, which it has open or asked to open,
// changed on disk and is worth reading again.
void on_document_file_changed(shell::AppHandle& app, const std::string& path);

// Tells the page how saving the reading state goes: "save-error" with the
// reason of a failed save, or with null once a save works again (any thread).
void on_state_save(shell::AppHandle& app, const AppError* failure);

}  // namespace korvelin::app
