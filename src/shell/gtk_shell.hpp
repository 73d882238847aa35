// The GTK 4 / WebKitGTK 6.0 application behind shell::Application: one
// GtkApplication, its main window with the web view, the bridge, the schemes,
// the menu bar, the dialogs and the window-geometry record. Shell-internal.
// Everything here runs on the main thread unless marked otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "shell/application.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/context_menu.hpp"
#include "shell/gobject.hpp"
#include "shell/rendering.hpp"
#include "shell/task_runtime.hpp"
#include "shell/window_state.hpp"
#include "json/writer.hpp"

namespace korvelin::shell {

// The origin the embedded page is served from.
inline constexpr const char* kAssetScheme = "app";
inline constexpr const char* kAssetOrigin = "app://localhost";

struct Builder::Parts {
    ManagedState managed;
    std::set<Facility> facilities;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    SetupHook setup;
    std::vector<MenuEventHandler> menu_handlers;
    CommandHandler invoke;
    PageDataHook page_data;
    StartEnvironment start;
};

// Runs `fn` on the main thread: at once when called there, else queued to the
// main loop. Any thread.
void run_on_main(std::function<void()> fn);
bool on_main_thread();

// Sets the bar's menus and keeps its titles from taking the keyboard (gtk_menu.cpp).
void show_menu_model(GtkPopoverMenuBar* bar, GMenuModel* model);

class GtkShell;
class PendingReply;

struct MainWindow {
    std::string label;
    GtkWindow* window = nullptr;        // owned by the GtkApplication
    WebKitWebView* web_view = nullptr;  // owned by the window
    GtkPopoverMenuBar* menu_bar = nullptr;  // owned by the window
    GRef<GSimpleAction> open_link;          // the context menu's Open Link
    bool close_hook = false;            // the page wants to see close requests
    WindowGeometry geometry;            // followed while the window lives
    // The last press on the web view, for starting a window move.
    GdkDevice* press_device = nullptr;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;
    guint press_button = 0;
};

class GtkShell final : public Application {
public:
    GtkShell(std::unique_ptr<Builder::Parts> parts, AppContext context, std::vector<std::string> args, bool automation);
    ~GtkShell() override;

    [[noreturn]] void run(RunEventHandler on_run_event);

    // AppHandle
    void emit(std::string_view event, std::string payload_json) override;
    ManagedState& managed() override { return parts_->managed; }
    TaskRuntime& tasks() override { return tasks_; }
    const platform::Environment& user_environment() const override { return parts_->start.user; }
    // Application
    Result<Menu> default_menu() override;
    Status set_menu(Menu menu) override;
    Result<std::filesystem::path> app_data_dir() override;
    Result<std::filesystem::path> resource_dir() override;

    // Window side (gtk_window.cpp)
    void create_windows();
    // Sizes and shows the windows once the menu bar holds its items, so that
    // the window can add the bar's height to the page's size.
    void show_windows();
    int menu_bar_height(MainWindow& w);
    void present();
    void request_close(MainWindow& w);
    void destroy_window(MainWindow& w);
    void start_dragging(MainWindow& w);
    void toggle_maximize(MainWindow& w);
    MainWindow* window_for(WebKitWebView* view);
    // Geometry (gtk_window.cpp)
    void restore_geometry(MainWindow& w, const WindowConfig& config);
    void record_geometry(MainWindow& w);
    void save_geometry();

    // Bridge (webkit_bridge.cpp)
    void install_bridge(WebKitUserContentManager* manager);
    void handle_bridge_message(const std::string& text, std::shared_ptr<PendingReply> pending);
    // Context menu (gtk_context_menu.cpp)
    void install_context_menu(MainWindow& w);
    void record_context_menu(std::span<const ContextEntry> entries);
    // Dialogs (gtk_dialogs.cpp); `done` gets the dialog's JSON answer.
    void open_dialog(MainWindow& w, const DialogOptions& options, std::function<void(std::string)> done);
    // Schemes (webkit_scheme.cpp)
    void register_schemes(WebKitWebContext* context);
    void serve_asset(WebKitURISchemeRequest* request);
    void serve_start_script(WebKitURISchemeRequest* request);
    // The page at `path` ready to load into the web view, or nothing when it
    // is not an embedded HTML page.
    std::optional<std::string> first_page(std::string_view path, bool start_data);
    // The page's start data (webkit_scheme.cpp): asked once the loop runs,
    // given to the first HTML page served.
    void ask_page_data();
    void page_data_arrived(std::string json);
    void serve_held_pages(std::string json);
    // Menu bar (gtk_menu.cpp)
    void activate_menu_item(const std::string& id);
    void activate_standard(const std::string& action);

    GtkApplication* gtk_app() const { return app_.get(); }
    const AppContext& context() const { return context_; }
    bool automation() const { return automation_; }
    void dispatch_run_event(RunEvent event);
    void dispatch_opened(const std::vector<std::string>& uris);

private:
    void on_startup();
    void install_actions();

    std::unique_ptr<Builder::Parts> parts_;
    AppContext context_;
    std::vector<std::string> args_;
    bool automation_;
    ThreadPool tasks_;
    GRef<GtkApplication> app_;
    GRef<GMenu> menubar_;
    std::vector<std::unique_ptr<MainWindow>> windows_;
    WindowStates states_;
    std::optional<std::filesystem::path> state_file_;
    RunEventHandler on_run_event_;
    std::uint64_t next_listener_ = 1;
    struct PageDataSlot {
        PageDataResponder responder;
        bool asked = false;
        bool arrived = false;
        bool used = false;
        // The first page was loaded with the data in it.
        bool inlined = false;
        std::string json;
        // Start script requests waiting for the data, and the bound on that wait.
        std::vector<GRef<WebKitURISchemeRequest>> held;
        guint timeout = 0;
    };
    PageDataSlot page_data_;
    // The data as it arrives, on the worker's thread, and until the first page takes it.
    struct {
        std::mutex mutex;
        std::optional<std::string> json;
    } ready_data_;
    // The files of the launch, handed over before GApplication does.
    std::optional<std::vector<std::string>> launch_uris_;
    // Under automation only: where the context menus shown are written.
    std::string context_menu_log_;
    // A signal asked the program to quit.
    bool quitting_ = false;

    friend struct ShellSignals;
};

}  // namespace korvelin::shell
