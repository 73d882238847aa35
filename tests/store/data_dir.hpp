// A throwaway data folder for the store's tests, removed with its contents.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::store::testing {

// Owns a folder made fresh for one test; copying is deleted so that only one object ever removes
// it.
class DataDir {
public:
    DataDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvelin-store-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer in place, so `pattern` then names the folder
        // it created.
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;
    ~DataDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::string_view text) const {
        // Truncating replaces whatever the file held before, so each call leaves exactly `text`.
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    // The file's bytes, or nullopt when it cannot be read.
    std::optional<std::string> read(std::string_view name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The backups beside files.json by their number: "files.json.bad" is 1,
    // "files.json.bad.N" is N.
    std::map<int, std::string> backups() const {
        std::map<int, std::string> found;
        // Only direct entries are looked at, not subfolders.
        for (const auto& item : std::filesystem::directory_iterator(path_)) {
            const std::string name = item.path().filename().string();
            if (name == "files.json.bad")
                found[1] = *read(name);
            else if (name.starts_with("files.json.bad."))
                found[std::stoi(name.substr(15))] = *read(name);
        }
        return found;
    }

private:
    std::filesystem::path path_;
};

}  // namespace korvelin::store::testing
