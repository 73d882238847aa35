#include "commands/reading.hpp"

#include "paths/canonical.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace korvelin::commands {

void save_reading_state(shell::AppHandle& app, state::AppState& state, const std::string& path, std::uint16_t page,
                        double page_offset, std::optional<double> zoom, std::function<void(Status)> done) {
    const std::string key = paths::canonical_text(path);
    {
        auto data = state.data.lock();
        // A new record starts from the defaults; pinned and lastOpened stay as they are.
        store::FileState& record = data->files[key];
        record.page = page;
        record.page_offset = page_offset;
        record.zoom = zoom;
    }
    // A durable save waits for the disk, which a busy or slow drive makes
    // long, and the main thread draws the window. Each save writes what
    // memory holds when it runs, so a later position is never overwritten
    // by an earlier one, whichever thread saves first.
    app.tasks().spawn([&state, done = std::move(done)] {
        Status saved;
        {
            auto data = state.data.lock();
            saved = store::save_files(*data);
        }
        done(std::move(saved));
    });
}

}  // namespace korvelin::commands
