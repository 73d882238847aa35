// The application object: builder, start-up order, run events, emit.
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/folders.hpp"
#include "shell/gtk_shell.hpp"

namespace korvelin::shell {

namespace {

// The process's own arguments: the shell reads them (files to open, the
// automation switch) so that the program's entry needs none.
std::vector<std::string> process_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) args.emplace_back("korvelin");
    return args;
}

// How long a quit asked for by a signal waits for the page to save and close
// its window before the program ends all the same.
constexpr guint kSignalQuitWaitMs = 3000;

}  // namespace

// ---- builder

Builder::Builder() : parts_(std::make_unique<Parts>()) {
    // The first thing the program does, before any thread starts: the only
    // change of the environment it ever makes.
    parts_->start = prepare_start_environment(has_render_node());
}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

ManagedState& Builder::managed() { return parts_->managed; }

Builder& Builder::facility(Facility facility) {
    parts_->facilities.insert(facility);
    return *this;
}

Builder& Builder::register_asynchronous_uri_scheme_protocol(std::string scheme, SchemeHandler handler) {
    parts_->schemes.emplace_back(std::move(scheme), std::move(handler));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler) {
    parts_->menu_handlers.push_back(std::move(handler));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    parts_->invoke = std::move(handler);
    return *this;
}

Builder& Builder::page_data(PageDataHook hook) {
    parts_->page_data = std::move(hook);
    return *this;
}

namespace {
class BuiltApp final : public App {
public:
    explicit BuiltApp(std::unique_ptr<GtkShell> shell) : shell_(std::move(shell)) {}
    [[noreturn]] void run(RunEventHandler on_run_event) override { shell_->run(std::move(on_run_event)); }

private:
    std::unique_ptr<GtkShell> shell_;
};
}  // namespace

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
    if (context.windows.empty()) return AppError::message("the configuration has no window");
    if (!g_application_id_is_valid(context.package.identifier.c_str())) {
        return AppError::message("invalid application identifier: " + context.package.identifier);
    }
    std::vector<std::string> args;
    bool automation = false;
    for (auto& a : process_args()) {
        if (a == "--automation") {
            automation = true;
        } else {
            args.push_back(std::move(a));
        }
    }
    auto shell = std::make_unique<GtkShell>(std::move(parts_), std::move(context), std::move(args), automation);
    parts_ = std::make_unique<Parts>();
    return std::unique_ptr<App>(std::make_unique<BuiltApp>(std::move(shell)));
}

// ---- main-thread marshalling

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // Not g_main_context_invoke: from another thread it may acquire the
    // default context between two iterations and run the call right there.
    auto* box = new std::function<void()>(std::move(fn));  // NOLINT(cppcoreguidelines-owning-memory): freed by the destroy notify
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// ---- the shell

struct ShellSignals {
    static void startup(GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }

    static void activate(GApplication*, gpointer self) { static_cast<GtkShell*>(self)->present(); }

    static void open(GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        self->present();
        std::vector<std::string> uris;
        for (gint i = 0; i < n; ++i) {
            GCharPtr uri(g_file_get_uri(files[i]));
            if (uri) uris.emplace_back(uri.get());
        }
        // The launch's own files were handed over at start-up already.
        auto launch = std::exchange(self->launch_uris_, std::nullopt);
        if (launch && *launch == uris) return;
        self->dispatch_opened(uris);
    }

    // Options handled in the process that was started, before any window.
    static gint local_options(GApplication*, GVariantDict* options, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (!g_variant_dict_contains(options, "version")) return -1;
        std::printf("%s %s\n", self->context_.package.name.c_str(), self->context_.package.version_text.c_str());
        return 0;
    }

    static void shutdown(GApplication*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        for (auto& w : self->windows_) {
            if (w->window) self->record_geometry(*w);
        }
        self->dispatch_run_event(RunEvent{RunEvent::Kind::ExitRequested, {}});
        self->dispatch_run_event(RunEvent{RunEvent::Kind::Exit, {}});
        self->save_geometry();
    }

    // SIGTERM and SIGHUP (logout, shutdown) quit as the Quit item does, so
    // the page saves its reading position and the window state is written.
    // A page that does not close its window in time is not waited for, and a
    // second signal ends the wait.
    static gboolean quit_signal(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        GApplication* app = G_APPLICATION(self->app_.get());
        if (self->quitting_) {
            g_application_quit(app);
            return G_SOURCE_CONTINUE;
        }
        self->quitting_ = true;
        self->activate_standard("quit");
        g_timeout_add(
            kSignalQuitWaitMs,
            [](gpointer app) -> gboolean {
                g_application_quit(G_APPLICATION(app));
                return G_SOURCE_REMOVE;
            },
            app);
        return G_SOURCE_CONTINUE;
    }
};

GtkShell::GtkShell(std::unique_ptr<Builder::Parts> parts, AppContext context, std::vector<std::string> args, bool automation)
    : parts_(std::move(parts)),
      context_(std::move(context)),
      args_(std::move(args)),
      automation_(automation),
      tasks_(std::max(2u, std::min(4u, std::thread::hardware_concurrency()))) {}

GtkShell::~GtkShell() = default;

void GtkShell::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    app_ = GRef<GtkApplication>::adopt(
        gtk_application_new(context_.package.identifier.c_str(), G_APPLICATION_HANDLES_OPEN));
    g_set_application_name(context_.package.name.c_str());
    GApplication* application = G_APPLICATION(app_.get());
    g_application_set_option_context_parameter_string(application, "[FILE…]");
    g_application_set_option_context_summary(
        application, "Opens each PDF FILE given, showing the last; a reader already running takes them instead.");
    g_application_add_main_option(application, "version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                  "Show the version and quit", nullptr);
    g_signal_connect(app_.get(), "handle-local-options", G_CALLBACK(ShellSignals::local_options), this);
    g_signal_connect(app_.get(), "startup", G_CALLBACK(ShellSignals::startup), this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(ShellSignals::activate), this);
    g_signal_connect(app_.get(), "open", G_CALLBACK(ShellSignals::open), this);
    g_signal_connect(app_.get(), "shutdown", G_CALLBACK(ShellSignals::shutdown), this);
    // Run from the main loop, not in the signal handler.
    for (int signal : {SIGTERM, SIGHUP}) g_unix_signal_add(signal, ShellSignals::quit_signal, this);

    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args_.size()), argv.data());
    // The process ends here without taking the program's state apart: the
    // worker and the watcher threads end with it.
    std::fflush(nullptr);
    _exit(status);
}

void GtkShell::on_startup() {
    if (parts_->facilities.contains(Facility::WindowState)) {
        if (auto dir = app_data_dir()) {
            state_file_ = *dir / kWindowStateFile;
            states_ = load_window_states(*state_file_);
        }
    }
    install_actions();
    register_schemes(webkit_web_context_get_default());
    if (parts_->setup) {
        Status status = parts_->setup(*this);
        if (!status) fatal("failed to setup app: " + status.error().text());
    }
    // GApplication hands over the launch's files only after start-up. Handed
    // over here, they are known to the page data, which the worker then
    // prepares while the window is made, and the first page is loaded with it.
    std::vector<std::string> uris;
    for (const auto& arg : launch_file_args(args_)) {
        GRef<GFile> file = GRef<GFile>::adopt(g_file_new_for_commandline_arg(arg.c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        if (uri) uris.emplace_back(uri.get());
    }
    if (!uris.empty()) {
        dispatch_opened(uris);
        launch_uris_ = std::move(uris);
    }
    if (parts_->page_data) {
        page_data_.asked = true;
        ask_page_data();
    }
    create_windows();
    show_windows();
    dispatch_run_event(RunEvent{RunEvent::Kind::Ready, {}});
}

void GtkShell::dispatch_opened(const std::vector<std::string>& uris) {
    RunEvent event;
    event.kind = RunEvent::Kind::Opened;
    for (const auto& uri : uris) {
        if (auto url = parse_url(uri)) event.urls.push_back(std::move(*url));
    }
    dispatch_run_event(std::move(event));
}

void GtkShell::dispatch_run_event(RunEvent event) {
    if (on_run_event_) on_run_event_(*this, event);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
    if (!valid_event_name(event)) return;
    // A payload can be megabytes (the whole library list). Handed over as a
    // string argument it is read with JSON.parse; spliced into a script, the
    // page would have to compile it as code first, which blocks it far longer.
    // A payload that is not UTF-8 cannot be a string argument, so goes as code.
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
        std::string script = dispatch_script(event, payload_json);
        run_on_main([this, script = std::move(script)] {
            for (auto& w : windows_) {
                if (!w->web_view) continue;
                webkit_web_view_evaluate_javascript(w->web_view, script.c_str(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        });
        return;
    }
    run_on_main([this, event = std::string(event), payload = std::move(payload_json)] {
        for (auto& w : windows_) {
            if (!w->web_view) continue;
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert_value(&args, "event", g_variant_new_string(event.c_str()));
            g_variant_dict_insert_value(&args, "payload", g_variant_new_string(payload.c_str()));
            GVariantPtr arguments(g_variant_ref_sink(g_variant_dict_end(&args)));
            webkit_web_view_call_async_javascript_function(w->web_view, kDispatchFunction, -1, arguments.get(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr);
        }
    });
}

Result<Menu> GtkShell::default_menu() { return shell::default_menu(context_.package.name); }

Result<std::filesystem::path> GtkShell::app_data_dir() {
    return platform::app_data_dir(context_.package.identifier);
}

Result<std::filesystem::path> GtkShell::resource_dir() { return platform::resource_dir(); }

}  // namespace korvelin::shell
