#include "store/canonical.hpp"

#include <string>
#include <utility>
#include <vector>

#include "paths/canonical.hpp"

namespace korvelin::store {

namespace {

void resolve(paths::CanonicalResolver& resolver, std::optional<std::string>& path) {
    if (path) path = resolver.text(*path);
}

// Keeps both pins and the more recent reading position.
FileState merged(const FileState& a, const FileState& b) {
    FileState out = b.last_opened > a.last_opened ? b : a;
    out.pinned = a.pinned || b.pinned;
    return out;
}

}  // namespace

void adopt_canonical_paths(AppData& data) {
    paths::CanonicalResolver resolver;
    resolve(resolver, data.settings.library_path);
    resolve(resolver, data.settings.last_file);

    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [key, state] : data.files) {
        std::string canonical = resolver.text(key);
        if (canonical != key) moves.emplace_back(key, std::move(canonical));
    }
    for (auto& [from, to] : moves) {
        auto node = data.files.extract(from);
        auto [at, inserted] = data.files.try_emplace(std::move(to), node.mapped());
        // The record already under the canonical key goes first when neither was opened later.
        if (!inserted) at->second = merged(at->second, node.mapped());
    }
}

}  // namespace korvelin::store
