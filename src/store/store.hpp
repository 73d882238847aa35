// The persistent data: Settings, the reading state of each file, and the two
// files settings.json and files.json that hold them. Callers hold AppState's
// data lock around every use of AppData and every save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "error/result.hpp"
#include "platform/durable_file.hpp"

namespace korvelin::json {
class Writer;
}

namespace korvelin::store {

struct Settings {
    std::optional<std::string> library_path;
    std::optional<std::string> last_file;
    bool operator==(const Settings&) const = default;
};

struct FileState {
    bool pinned = false;
    std::uint16_t page = 1;
    double page_offset = 0.0;
    std::optional<double> zoom;
    std::optional<std::uint64_t> last_opened;
    bool operator==(const FileState&) const = default;
};

struct AppData {
    std::filesystem::path data_dir;
    Settings settings;
    std::unordered_map<std::string, FileState> files;
    // The file existed but could not be used; its text is kept aside before
    // the first save replaces it.
    bool settings_invalid = false;
    bool files_invalid = false;
    // Told of every save that fails, and of the first that works after one
    // failed (with no error); called by the saving thread, under the lock.
    std::function<void(const AppError* failure)> on_save;
    bool saves_failing = false;
};

// The system calls through which a save writes, links and renames. A save
// takes the system's own; tests hand in stand-ins.
using FileOps = platform::FileOps;

// Never fails and writes nothing. A missing, unreadable or invalid file gives
// the defaults; one bad record empties the whole map.
AppData load_state(std::filesystem::path data_dir);
// Rewrite settings.json or files.json from memory through "settings.tmp" or
// "files.tmp", flushed, a rename and a flush of the folder. A failure answers
// AppError::Io, removes the temporary file and leaves the file as it was
// (once renamed, only the folder's flush can fail, and the new text stands). The first save after a failed load first keeps the old file
// as a backup under a name of its own ("files.json.bad", then
// "files.json.bad.2", ...; the newest three distinct ones stay) and clears
// the flag. Where hard links fail, the backup is a copy, which counts only
// once it is written whole and flushed.
Status save_settings(AppData& data);
Status save_files(AppData& data);
Status save_settings(AppData& data, const FileOps& ops);
Status save_files(AppData& data, const FileOps& ops);

// The compact record {"pinned":..,"page":..,"pageOffset":..,"zoom":..,"lastOpened":..}.
void write_file_state(json::Writer& w, const FileState& state);

}  // namespace korvelin::store
