// The one path that names a file, whichever path reached it: records are
// keyed by it. Touches the file system (resolves links); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvelin::paths {

// The resolved path (every symbolic link, ".", ".." and repeated "/" gone)
// when the path names something that exists; otherwise the bytes unchanged,
// so that a vanished file or an unmounted drive keeps its record's key.
std::string canonical_bytes(std::string_view bytes);

// canonical_bytes for a path as text (see text.hpp); the text unchanged when
// the path cannot be resolved.
std::string canonical_text(std::string_view text);

// canonical_text for many paths, as files.json holds them: each folder is
// resolved and listed once, so a file costs no system call of its own (a
// status read per file cost twice the rest of loading 10,000 records).
// One thread at a time.
class CanonicalResolver {
public:
    std::string text(std::string_view text);

private:
    struct Folder {
        std::optional<std::string> resolved;
        // Each name in the folder and its type as the listing gives it.
        std::unordered_map<std::string, unsigned char> names;
    };
    std::unordered_map<std::string, Folder> folders_;
};

}  // namespace korvelin::paths
