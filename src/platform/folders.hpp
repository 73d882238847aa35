// The per-user application data folder and the application's resource folder.
// Pure look-ups and one directory creation; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/result.hpp"

namespace korvelin::platform {

// $XDG_DATA_HOME/<identifier>, by default ~/.local/share/<identifier> (on Apple
// builds ~/Library/Application Support/<identifier>). Fails when no home folder
// is known.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The folder of shared resources: <prefix>/share/korvelin when the executable
// sits in <prefix>/bin and that folder exists, else the executable's own folder
// (a build tree).
Result<std::filesystem::path> resource_dir();

// Creates the folder with every missing parent; an existing folder is fine.
Status create_dir_all(const std::filesystem::path& dir);

}  // namespace korvelin::platform
