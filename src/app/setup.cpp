/*
 * Installs the application menu, loads the persisted settings and reading state, starts the PDF
 * worker and the library watcher, and hands them to a managed AppState. It returns the first error
 * from the menu or data-folder steps; a worker that cannot start ends the process. The save and
 * file-change callbacks capture the Application by reference, so they depend on it outliving them.
 */
#include "app/setup.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/events.hpp"
#include "library/watcher.hpp"
#include "pdf/engine.hpp"
#include "platform/folders.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace korvelin::app {

shell::MenuItem* find_file_submenu(std::vector<shell::MenuItem>& items) {
    for (auto& item : items) {
        if (item.is_submenu() && item.text == "File") return &item;
    }
    return nullptr;
}

shell::MenuItem new_file_submenu() { return shell::MenuItem::submenu("File", {}); }

Status add_file_menu_items(shell::Menu& menu) {
    auto open = shell::MenuItem::item("open-file", "Open PDF\u2026", "CmdOrCtrl+O");
    if (!open) return std::move(open).error();
    auto change = shell::MenuItem::item("change-library-folder", "Change Library Folder\u2026", "CmdOrCtrl+Shift+O");
    if (!change) return std::move(change).error();
    std::vector<shell::MenuItem> ours{std::move(*open), std::move(*change), shell::MenuItem::separator()};

    // Our items go in front of any existing File entries.
    if (shell::MenuItem* file = find_file_submenu(menu.items)) {
        file->children.insert(file->children.begin(), std::make_move_iterator(ours.begin()),
                              std::make_move_iterator(ours.end()));
    } else {
        shell::MenuItem file_menu = new_file_submenu();
        file_menu.children = std::move(ours);
        // Position 1 puts File after the first top-level entry, or at 0 in an empty menu: three
        // items insert at index 1, none at index 0.
        auto at = menu.items.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(1, menu.items.size()));
        menu.items.insert(at, std::move(file_menu));
    }
    return {};
}

Status setup_app(shell::Application& app) {
    auto menu = app.default_menu();
    if (!menu) return std::move(menu).error();
    if (Status s = add_file_menu_items(*menu); !s) return s;
    if (Status s = app.set_menu(std::move(*menu)); !s) return s;

    auto data_dir = app.app_data_dir();
    if (!data_dir) return std::move(data_dir).error();
    if (Status s = platform::create_dir_all(*data_dir); !s) return s;
    store::AppData data = store::load_state(*data_dir);
    // Each save reports its outcome to the page as "save-error".
    data.on_save = [&app](const AppError* failure) { on_state_save(app, failure); };

    std::vector<std::filesystem::path> search_folders;
    // Without a resource folder the worker gets no search folders.
    if (auto resources = app.resource_dir()) search_folders.push_back(*resources / kPdfiumFolder);

    auto worker = pdf::spawn_pdf_worker(std::move(search_folders),
                                        [&app](const std::string& path) { on_document_file_changed(app, path); });
    if (!worker) shell::fatal("failed to spawn pdf worker thread: " + worker.error().text());
    // Nobody joins the worker: it lives as long as the process.
    worker->thread.detach();

    std::optional<library::LibraryWatcher> watcher;
    // A watcher that fails to start leaves the library unwatched without failing setup.
    if (data.settings.library_path) {
        auto started = library::start_watcher(app, *data.settings.library_path);
        if (started) watcher.emplace(std::move(*started));
    }

    // AppState takes the engine, data and watcher only after they are all ready; commands find it
    // through the managed state.
    app.manage(std::make_unique<state::AppState>(std::move(worker->engine), std::move(data), std::move(watcher)));
    return {};
}

}  // namespace korvelin::app
