#include "commands/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "json/writer.hpp"
#include "library/scan.hpp"
#include "library/watcher.hpp"
#include "paths/canonical.hpp"
#include "paths/text.hpp"
#include "platform/spawn.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace korvelin::commands {

namespace {

void write_optional_string(json::Writer& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

// Compares the start of `text` with a lower-case `prefix`, folding only A to Z.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// 0 when the folder's entries can be listed and the files in it reached, else
// the error number. The folder is read, not only its mode looked at: an ACL,
// a security module or a failing drive can refuse what the bits allow.
int folder_read_error(const std::string& bytes) {
    if (::faccessat(AT_FDCWD, bytes.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return errno;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(bytes.c_str()), &::closedir);
    if (!dir) return errno;
    errno = 0;
    return ::readdir(dir.get()) == nullptr ? errno : 0;
}

}  // namespace

std::string get_settings(state::AppState& state) {
    store::Settings settings;
    {
        auto data = state.data.lock();
        settings = data->settings;
    }
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    w.begin_object().key("libraryPath");
    write_optional_string(w, settings.library_path);
    w.key("lastFile");
    write_optional_string(w, settings.last_file);
    w.end_object();
    return out;
}

Result<std::vector<library::LibraryEntry>> set_library_folder(shell::AppHandle& app, state::AppState& state, const std::string& chosen) {
    struct stat st {};
    const std::string bytes = paths::to_bytes(chosen);
    // No folder's name holds a zero byte; stat would see only the text before it.
    if (bytes.find('\0') != std::string::npos || ::stat(bytes.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return AppError::message("not a folder: " + paths::display_text(chosen));
    }
    // A folder that cannot be read would list nothing and be kept as the
    // library all the same; the old library stays instead.
    if (const int error = folder_read_error(bytes); error != 0) {
        return AppError::message("cannot read folder " + paths::display_text(chosen) + ": " + AppError::io(error).text());
    }
    // Resolved, so that the files below it are listed by their canonical paths.
    const std::string path = paths::canonical_text(chosen);
    // Started before the save, so that a folder that cannot be watched is not
    // saved as the library either. No lock is held while the new watch starts.
    auto watcher = library::start_watcher(app, path);
    if (!watcher) return std::move(watcher).error();
    {
        auto data = state.data.lock();
        data->settings.library_path = path;
        if (Status saved = store::save_settings(*data); !saved) return std::move(saved).error();
    }
    // The old watcher is marked replaced, so a late batch of it is dropped, and stopped.
    library::replace_watcher(state, std::move(*watcher));
    auto data = state.data.lock();
    return library::scan_library(path, data->files);
}

std::vector<library::LibraryEntry> get_library(state::AppState& state) {
    auto data = state.data.lock();
    return library::scan_library(data->settings.library_path, data->files);
}

Status set_pinned(state::AppState& state, const std::string& path, bool pinned) {
    const std::string key = paths::canonical_text(path);
    auto data = state.data.lock();
    data->files[key].pinned = pinned;
    return store::save_files(*data);
}

Status set_last_file(state::AppState& state, std::optional<std::string> path) {
    if (path) path = paths::canonical_text(*path);
    auto data = state.data.lock();
    data->settings.last_file = std::move(path);
    return store::save_settings(*data);
}

bool is_openable_url(std::string_view url) {
    return starts_with_ascii_ci(url, "http://") || starts_with_ascii_ci(url, "https://") ||
           starts_with_ascii_ci(url, "mailto:");
}

Status open_url_with(std::string_view url, const std::string& opener, const platform::Environment& env) {
    if (!is_openable_url(url)) return AppError::message("refusing to open link: " + std::string(url));
    // xdg-open takes no "--"; the URL passed the prefix test, so it cannot read as an option.
    Status started = platform::spawn_detached(opener, {std::string(url)}, env);
    if (!started) return AppError::message("failed to open " + std::string(url) + ": " + started.error().text());
    return {};
}

Status open_url(std::string_view url, const platform::Environment& env) { return open_url_with(url, kOpenerProgram, env); }

}  // namespace korvelin::commands
