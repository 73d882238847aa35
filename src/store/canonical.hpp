// The stored paths in their canonical form (paths/canonical.hpp), so that a
// file has one record whichever path it was opened by, also for records
// written before paths were resolved. Runs inside load_state.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/store.hpp"

namespace korvelin::store {

// Resolves libraryPath, lastFile and every key of files in memory; the files
// on disk keep their text until the next save. A path that cannot be
// resolved (a vanished file, an unmounted drive) stays as it is. Two records
// that turn out to name one file become one: the position of the one opened
// last, pinned when either was.
void adopt_canonical_paths(AppData& data);

// The same for the records whose key `which` accepts; answers whether any
// key changed.
bool adopt_canonical_keys(std::unordered_map<std::string, FileState>& files,
                          const std::function<bool(std::string_view)>& which);

}  // namespace korvelin::store
