#include "commands/reading.hpp"

#include "paths/canonical.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace korvelin::commands {

Status save_reading_state(state::AppState& state, const std::string& path, std::uint16_t page, double page_offset,
                          std::optional<double> zoom) {
    const std::string key = paths::canonical_text(path);
    auto data = state.data.lock();
    // A new record starts from the defaults; pinned and lastOpened stay as they are.
    store::FileState& record = data->files[key];
    record.page = page;
    record.page_offset = page_offset;
    record.zoom = zoom;
    return store::save_files(*data);
}

}  // namespace korvelin::commands
