#include "paths/canonical.hpp"

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "paths/text.hpp"

namespace korvelin::paths {

namespace {
struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct Free {
    void operator()(char* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
};

std::optional<std::string> resolve(const std::string& bytes) {
    // A zero byte would cut the path short and resolve another file.
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    const std::unique_ptr<char, Free> resolved(::realpath(bytes.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

std::string canonical_bytes(std::string_view bytes) {
    std::string owned(bytes);
    return resolve(owned).value_or(std::move(owned));
}

std::string canonical_text(std::string_view text) {
    const auto resolved = resolve(to_bytes(text));
    return resolved ? to_text(*resolved) : std::string(text);
}

std::string CanonicalResolver::text(std::string_view text) {
    const std::string bytes = to_bytes(text);
    const auto slash = bytes.rfind('/');
    // What is not a plain name in a folder goes the whole way.
    if (slash == std::string::npos || slash + 1 == bytes.size() || bytes.find('\0') != std::string::npos)
        return canonical_text(text);
    const std::string name = bytes.substr(slash + 1);
    if (name == "." || name == "..") return canonical_text(text);

    auto [at, fresh] = folders_.try_emplace(slash == 0 ? std::string("/") : bytes.substr(0, slash));
    Folder& folder = at->second;
    if (fresh) {
        folder.resolved = resolve(at->first);
        const std::unique_ptr<DIR, CloseDir> dir(folder.resolved ? ::opendir(folder.resolved->c_str()) : nullptr);
        while (const dirent* e = dir ? ::readdir(dir.get()) : nullptr) folder.names.emplace(e->d_name, e->d_type);
    }
    const auto found = folder.names.find(name);
    if (!folder.resolved || found == folder.names.end()) return std::string(text);  // not there: kept as it is
    // A link resolves wherever it points; a file system that gives no type is asked.
    if (found->second == DT_LNK || found->second == DT_UNKNOWN) return canonical_text(text);
    std::string joined = *folder.resolved;
    if (joined.back() != '/') joined += '/';
    joined += name;
    return to_text(joined);
}

}  // namespace korvelin::paths
