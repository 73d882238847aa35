/*
 * Finds the per-user data folder from XDG_DATA_HOME, or from a home folder taken from HOME or the
 * password database. The resource folder comes from the executable's path. Also creates folders
 * along with their parents.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace korvelin::platform {

namespace fs = std::filesystem;

namespace {

// XDG says relative values are to be ignored.
const char* absolute_env(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

Result<fs::path> home_dir() {
    // An unset or relative HOME falls through to the password entry for the real user ID. A failed
    // lookup, or a missing or relative pw_dir, ends in the error.
    if (const char* home = absolute_env("HOME")) return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return AppError::message("unknown home directory");
}

}  // namespace

Result<fs::path> app_data_dir(std::string_view identifier) {
#if defined(__APPLE__)
    auto home = home_dir();
    if (!home) return std::move(home).error();
    return *home / "Library/Application Support" / fs::path(identifier);
#else
    // A relative XDG_DATA_HOME is skipped, so the path falls back to home/.local/share.
    if (const char* data = absolute_env("XDG_DATA_HOME")) return fs::path(data) / fs::path(identifier);
    auto home = home_dir();
    if (!home) return std::move(home).error();
    return *home / ".local/share" / fs::path(identifier);
#endif
}

Result<fs::path> resource_dir() {
    std::error_code ec;
    // A failure to read the link returns its error code.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return AppError::io(ec.value());
    fs::path bin = exe.parent_path();
    // /usr/bin/korvelin gives /usr/share/korvelin when that folder exists. A folder not named bin,
    // a missing share folder, or an error from is_directory gives the executable's own folder.
    if (bin.filename() == "bin") {
        fs::path installed = bin.parent_path() / "share/korvelin";
        if (fs::is_directory(installed, ec)) return installed;
    }
    return bin;
}

Status create_dir_all(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return AppError::io(ec.value());
    // create_directories does not report a non-folder already standing there.
    if (!fs::is_directory(dir, ec)) return AppError::io(ec ? ec.value() : ENOTDIR);
    return {};
}

}  // namespace korvelin::platform
