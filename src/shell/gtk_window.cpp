// The main window and its web view: creation from the configuration, the
// navigation rules, close requests, window moves and the geometry record.
#include <string_view>

#include "shell/gtk_shell.hpp"

namespace korvelin::shell {

namespace {

bool is_embedded_page(const char* uri) {
    std::string_view u = uri ? uri : "";
    std::string_view origin = kAssetOrigin;
    return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/');
}

struct WindowSignals {
    GtkShell* shell;
    MainWindow* window;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            // WebKit does not say here which frame navigates, so every
            // navigation must stay on the embedded page (or about:blank, which
            // frames start with). Dropped files end here too.
            const char* uri = webkit_uri_request_get_uri(request);
            if (!is_embedded_page(uri) && std::string_view(uri ? uri : "").substr(0, 6) != "about:") {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// No new windows, whatever the page asks.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_close_request(GtkWindow*, gpointer data) {
    auto* s = static_cast<WindowSignals*>(data);
    s->shell->request_close(*s->window);
    return TRUE;
}

void on_web_view_close(WebKitWebView*, gpointer data) {
    auto* s = static_cast<WindowSignals*>(data);
    s->shell->destroy_window(*s->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* s = static_cast<WindowSignals*>(data);
    s->window->window = nullptr;
    s->window->web_view = nullptr;
    s->window->menu_bar = nullptr;
}

void on_geometry_changed(GObject*, GParamSpec*, gpointer data) {
    auto* s = static_cast<WindowSignals*>(data);
    if (s->window->window) s->shell->record_geometry(*s->window);
}

void on_press(GtkGestureClick* gesture, gint, gdouble x, gdouble y, gpointer data) {
    auto* w = static_cast<MainWindow*>(data);
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
    w->press_device = gtk_gesture_get_device(GTK_GESTURE(gesture));
    w->press_button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    w->press_time = event ? gdk_event_get_time(event) : GDK_CURRENT_TIME;
    w->press_x = x;
    w->press_y = y;
}

}  // namespace

MainWindow* GtkShell::window_for(WebKitWebView* view) {
    for (auto& w : windows_) {
        if (w->web_view == view) return w.get();
    }
    return nullptr;
}

void GtkShell::create_windows() {
    WebKitWebContext* web_context = webkit_web_context_get_default();
    // The browser model keeps up to half of its memory cache for resources no
    // page shows, for a minute, and a back-forward cache: over a few dozen
    // documents that is hundreds of MiB of page images nobody asks for again.
    // The document-browser model still keeps recent page images, so a page
    // scrolled back into view comes from the cache instead of a new render.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* self = static_cast<GtkShell*>(data);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, self->context().package.name.c_str());
                             const SemVer& v = self->context().package.version;
                             webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                                                 static_cast<guint64>(v.minor),
                                                                 static_cast<guint64>(v.patch));
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                                  auto* shell = static_cast<GtkShell*>(d);
                                                  for (auto& w : shell->windows_) {
                                                      if (w->web_view) return w->web_view;
                                                  }
                                                  return nullptr;
                                              }),
                                              self);
                         }),
                         this);
    } else {
        webkit_web_context_set_automation_allowed(web_context, FALSE);
    }

    // The window icon comes from the icon theme; a build tree keeps its copy
    // beside the executable.
    if (auto resources = resource_dir(); resources && gdk_display_get_default()) {
        std::string icons = (*resources / "icons").string();
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()), icons.c_str());
    }

    for (const WindowConfig& config : context_.windows) {
        auto w = std::make_unique<MainWindow>();
        w->label = config.label;
        MainWindow* mw = w.get();
        windows_.push_back(std::move(w));
        auto* signals = new WindowSignals{this, mw};  // NOLINT(cppcoreguidelines-owning-memory): freed with the window

        GtkWidget* window = gtk_application_window_new(app_.get());
        mw->window = GTK_WINDOW(window);
        g_object_set_data_full(G_OBJECT(window), "korvelin-signals", signals,
                               [](gpointer p) { delete static_cast<WindowSignals*>(p); });
        gtk_window_set_title(mw->window, config.title.c_str());
        gtk_window_set_resizable(mw->window, config.resizable);
        gtk_window_set_decorated(mw->window, config.decorations);
        gtk_window_set_default_icon_name(context_.package.identifier.c_str());
        // The window carries its own menu bar: GtkApplicationWindow takes the
        // application's menu bar only when it is realised, before the setup
        // hook has built it.
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);

        GRef<WebKitUserContentManager> content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        install_bridge(content.get());
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        if (!parts_->start.rendering.web_acceleration) {
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        // Under automation WebKit puts its own ephemeral session on the view
        // whatever we pass, so storage there never outlives a run.
        WebKitNetworkSession* session = automation_ ? webkit_web_context_get_network_session_for_automation(web_context)
                                                    : webkit_network_session_get_default();
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "network-session",
                                                  session, "user-content-manager", content.get(), "settings", settings,
                                                  "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        mw->web_view = WEBKIT_WEB_VIEW(view);
        // The configured sizes are the page's: the minimum sits on the web
        // view, so the window adds the menu bar's height to it.
        if (config.min_width || config.min_height) {
            gtk_widget_set_size_request(view, config.min_width.value_or(-1), config.min_height.value_or(-1));
        }

        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
        install_context_menu(*mw);
        g_signal_connect(view, "close", G_CALLBACK(on_web_view_close), signals);
        g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), signals);
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), signals);
        for (const char* prop : {"notify::default-width", "notify::default-height", "notify::maximized",
                                 "notify::fullscreened", "notify::decorated", "notify::visible"}) {
            g_signal_connect(window, prop, G_CALLBACK(on_geometry_changed), signals);
        }

        GtkGesture* press = gtk_gesture_click_new();
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
        g_signal_connect(press, "pressed", G_CALLBACK(on_press), mw);
        gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(press));

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        if (!menubar_) menubar_ = GRef<GMenu>::adopt(g_menu_new());
        GtkWidget* bar = gtk_popover_menu_bar_new_from_model(nullptr);
        mw->menu_bar = GTK_POPOVER_MENU_BAR(bar);
        show_menu_model(mw->menu_bar, G_MENU_MODEL(menubar_.get()));
        gtk_widget_set_hexpand(view, TRUE);
        gtk_widget_set_vexpand(view, TRUE);
        gtk_box_append(GTK_BOX(box), bar);
        gtk_box_append(GTK_BOX(box), view);
        gtk_window_set_child(mw->window, box);
        std::string url = std::string(kAssetOrigin) + "/" + config.url;
        // Loaded straight in, the page commits at once; asked for through the
        // scheme, its first response takes the web view about 70 ms more.
        // Only the first window waits for start data.
        bool start_data = page_data_.asked && windows_.size() == 1;
        if (auto html = first_page("/" + config.url, start_data)) {
            webkit_web_view_load_html(mw->web_view, html->c_str(), url.c_str());
        } else {
            webkit_web_view_load_uri(mw->web_view, url.c_str());
        }
    }
}

void GtkShell::show_windows() {
    for (std::size_t i = 0; i < windows_.size() && i < context_.windows.size(); ++i) {
        MainWindow& w = *windows_[i];
        const WindowConfig& config = context_.windows[i];
        if (!w.window) continue;
        restore_geometry(w, config);
        if (config.visible) gtk_window_present(w.window);
        if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(w.web_view));
    }
}

int GtkShell::menu_bar_height(MainWindow& w) {
    if (!w.menu_bar) return 0;
    int min = 0, natural = 0;
    gtk_widget_measure(GTK_WIDGET(w.menu_bar), GTK_ORIENTATION_VERTICAL, -1, &min, &natural, nullptr, nullptr);
    return natural;
}

void GtkShell::present() {
    for (auto& w : windows_) {
        if (w->window) gtk_window_present(w->window);
    }
}

void GtkShell::request_close(MainWindow& w) {
    if (!w.close_hook || !w.web_view) {
        destroy_window(w);
        return;
    }
    // The page runs its close handlers and then calls destroyWindow, unless
    // one of them prevented it. A page that cannot run the script closes.
    static constexpr const char* kScript = "window.__KORVELIN__.__closeRequested(); true";
    struct Pending {
        GtkShell* shell;
        MainWindow* window;
    };
    auto* pending = new Pending{this, &w};  // NOLINT(cppcoreguidelines-owning-memory): freed in the callback
    webkit_web_view_evaluate_javascript(
        w.web_view, kScript, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) {
                g_error_free(error);
                if (p->window->window) p->shell->destroy_window(*p->window);
            }
        },
        pending);
}

void GtkShell::destroy_window(MainWindow& w) {
    if (!w.window) return;
    record_geometry(w);
    GtkWindow* window = w.window;
    gtk_window_destroy(window);
}

void GtkShell::start_dragging(MainWindow& w) {
    if (!w.window || !w.press_device) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
    double x = w.press_x, y = w.press_y;
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t out;
    if (gtk_widget_compute_point(GTK_WIDGET(w.web_view), GTK_WIDGET(w.window), &in, &out)) {
        double tx = 0, ty = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(w.window), &tx, &ty);
        x = out.x + tx;
        y = out.y + ty;
    }
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), w.press_device, static_cast<int>(w.press_button ? w.press_button : 1),
                            x, y, w.press_time);
}

void GtkShell::toggle_maximize(MainWindow& w) {
    if (!w.window) return;
    if (gtk_window_is_maximized(w.window)) {
        gtk_window_unmaximize(w.window);
    } else {
        gtk_window_maximize(w.window);
    }
}

void GtkShell::restore_geometry(MainWindow& w, const WindowConfig& config) {
    int width = config.width, height = config.height;
    bool maximized = config.maximized, fullscreen = config.fullscreen, decorated = config.decorations;
    if (auto it = states_.find(w.label); it != states_.end()) {
        const WindowGeometry& g = it->second;
        width = std::max(g.width, config.min_width.value_or(1));
        height = std::max(g.height, config.min_height.value_or(1));
        maximized = g.maximized;
        fullscreen = g.fullscreen;
        decorated = g.decorated;
        // The position is not restored: GTK 4 leaves placement to the display
        // server. A window recorded as hidden is shown all the same, or the
        // user could never reach it again.
    }
    // The record and the configuration both hold the page's size; the
    // window is that plus the menu bar.
    gtk_window_set_default_size(w.window, width, height + menu_bar_height(w));
    gtk_window_set_decorated(w.window, decorated);
    if (maximized) gtk_window_maximize(w.window);
    if (fullscreen) gtk_window_fullscreen(w.window);
    w.geometry.width = width;
    w.geometry.height = height;
    w.geometry.maximized = maximized;
    w.geometry.fullscreen = fullscreen;
    w.geometry.decorated = decorated;
    w.geometry.visible = config.visible;
}

void GtkShell::record_geometry(MainWindow& w) {
    if (!w.window) return;
    WindowGeometry& g = w.geometry;
    g.maximized = gtk_window_is_maximized(w.window);
    g.fullscreen = gtk_window_is_fullscreen(w.window);
    g.decorated = gtk_window_get_decorated(w.window);
    g.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
    // The default size follows the window's unmaximised size in GTK 4.
    int width = 0, height = 0;
    gtk_window_get_default_size(w.window, &width, &height);
    height -= menu_bar_height(w);
    if (width > 0 && height > 0) {
        g.width = width;
        g.height = height;
    }
}

void GtkShell::save_geometry() {
    if (!state_file_) return;
    for (auto& w : windows_) states_[w->label] = w->geometry;
    // Written at exit, when nobody could be told about a failure.
    (void)save_window_states(*state_file_, states_);
}

}  // namespace korvelin::shell
