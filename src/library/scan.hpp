// The library scan: the PDF files below the library folder plus the pinned
// files outside it, as the sorted list the sidebar shows, and its JSON form.
// Runs on the caller's thread, which holds AppState's data lock throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/result.hpp"
#include "shell/app.hpp"
#include "store/store.hpp"

namespace korvelin::json {
class Writer;
}

namespace korvelin::library {

struct LibraryEntry {
    std::string path;
    std::string name;
    std::string rel_path;
    std::uint64_t size = 0;
    // Whole seconds since 1970; absent before 1970 or when unreadable.
    std::optional<std::uint64_t> modified;
    bool pinned = false;
    bool in_library = false;
    bool operator==(const LibraryEntry&) const = default;
};

using FileStates = std::unordered_map<std::string, store::FileState>;

// Never fails: whatever cannot be read drops out of the list.
std::vector<LibraryEntry> scan_library(const std::optional<std::string>& root, const FileStates& files);

// The full Unicode lower case of a name (root locale), as UTF-8.
std::string lower_case_name(std::string_view name);

// The library order: lower-cased names compared byte-wise.
bool compare_names_ci(std::string_view a, std::string_view b);

// The compact object {"path":..,"name":..,"relPath":..,"size":..,"modified":..,"pinned":..,"inLibrary":..}.
void serialize_library_entry(json::Writer& w, const LibraryEntry& entry);
void serialize_library_list(json::Writer& w, const std::vector<LibraryEntry>& list);
std::string serialize_library_list(const std::vector<LibraryEntry>& list);

// The answer of get_library and set_library_folder: the list as JSON, or the error's text.
void respond_library_list(const shell::InvokeResponder& responder, Result<std::vector<LibraryEntry>> list);

// Whether `path` lies inside `folder`, comparing whole path components (so
// /a/Docs2/x.pdf is not inside /a/Docs).
bool path_starts_with(std::string_view path, std::string_view folder);

}  // namespace korvelin::library
