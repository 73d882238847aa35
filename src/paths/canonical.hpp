// The one path that names a file, whichever path reached it: records are
// keyed by it. Touches the file system (resolves links); any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvelin::paths {

// The resolved path (every symbolic link, ".", ".." and repeated "/" gone)
// when the path names something that exists; otherwise the bytes unchanged,
// so that a vanished file or an unmounted drive keeps its record's key.
std::string canonical_bytes(std::string_view bytes);

// canonical_bytes for a path as text (see text.hpp); the text unchanged when
// the path cannot be resolved.
std::string canonical_text(std::string_view text);

}  // namespace korvelin::paths
