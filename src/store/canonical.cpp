/*
 * Rewrites stored paths into canonical form with one CanonicalResolver per call. Settings paths
 * are replaced in place, while file records are re-keyed, and records that land on the same key
 * are merged into one.
 */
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
    // b wins only when strictly later, and pinned is then ORed in. For example, a opened at 5 and
    // pinned with b opened at 9 gives b's position, pinned.
    FileState out = b.last_opened > a.last_opened ? b : a;
    out.pinned = a.pinned || b.pinned;
    return out;
}

bool adopt_keys(paths::CanonicalResolver& resolver, std::unordered_map<std::string, FileState>& files,
                const std::function<bool(std::string_view)>& which) {
    // Renames are collected first, because re-keying during the loop over the unordered_map would
    // break the iteration.
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [key, state] : files) {
        // A null filter accepts every key.
        if (which && !which(key)) continue;
        std::string canonical = resolver.text(key);
        if (canonical != key) moves.emplace_back(key, std::move(canonical));
    }
    for (auto& [from, to] : moves) {
        auto node = files.extract(from);
        auto [at, inserted] = files.try_emplace(std::move(to), node.mapped());
        // The record already under the canonical key goes first when neither was opened later.
        if (!inserted) at->second = merged(at->second, node.mapped());
    }
    // True whenever any key was renamed, even when it was merged into an existing record.
    return !moves.empty();
}

}  // namespace

void adopt_canonical_paths(AppData& data) {
    paths::CanonicalResolver resolver;
    resolve(resolver, data.settings.library_path);
    resolve(resolver, data.settings.last_file);
    adopt_keys(resolver, data.files, nullptr);
}

bool adopt_canonical_keys(std::unordered_map<std::string, FileState>& files,
                          const std::function<bool(std::string_view)>& which) {
    paths::CanonicalResolver resolver;
    return adopt_keys(resolver, files, which);
}

}  // namespace korvelin::store
