// The menu bar: shell::Menu turned into a GMenu with application actions.
// The program's items share one action whose target is the item's id, so an
// item can be activated from outside too (GApplication exports its actions).
#include <string_view>

#include "shell/gtk_shell.hpp"

namespace korvelin::shell {

namespace {

constexpr const char* kItemAction = "menu-item";

struct ActionEntry {
    const char* name;
    const char* standard;
};

// Standard items map to the application action of the same name.
constexpr ActionEntry kStandardActions[] = {
    {"about", "about"},         {"quit", "quit"},     {"close-window", "close-window"}, {"undo", "undo"},
    {"redo", "redo"},           {"cut", "cut"},       {"copy", "copy"},                 {"paste", "paste"},
    {"select-all", "select-all"}, {"fullscreen", "fullscreen"}, {"minimize", "minimize"},   {"maximize", "maximize"},
};

// The edit keys are the web view's own: the item only shows them. Bound to
// the action, a key would run ahead of the keys still on their way to the
// page ("ab" typed, then Ctrl+A at once, selected only the "a").
bool web_view_answers(std::string_view action) {
    for (std::string_view edit : {"undo", "redo", "cut", "copy", "paste", "select-all"}) {
        if (action == edit) return true;
    }
    return false;
}

void on_item_activate(GSimpleAction*, GVariant* parameter, gpointer data) {
    if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
    static_cast<GtkShell*>(data)->activate_menu_item(g_variant_get_string(parameter, nullptr));
}

void on_standard_activate(GSimpleAction* action, GVariant*, gpointer data) {
    static_cast<GtkShell*>(data)->activate_standard(g_action_get_name(G_ACTION(action)));
}

// Fills `into` with the items, a separator starting a new section.
void build(GtkShell& shell, GMenu* into, const std::vector<MenuItem>& items,
           std::vector<std::pair<std::string, std::string>>& accels) {
    GRef<GMenu> section = GRef<GMenu>::adopt(g_menu_new());
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
            g_menu_append_section(into, nullptr, G_MENU_MODEL(section.get()));
        }
        section = GRef<GMenu>::adopt(g_menu_new());
    };
    for (const MenuItem& item : items) {
        switch (item.kind) {
            case MenuItem::Kind::Separator:
                flush();
                break;
            case MenuItem::Kind::Submenu: {
                GRef<GMenu> sub = GRef<GMenu>::adopt(g_menu_new());
                build(shell, sub.get(), item.children, accels);
                g_menu_append_submenu(section.get(), item.text.c_str(), G_MENU_MODEL(sub.get()));
                break;
            }
            case MenuItem::Kind::Item: {
                GRef<GMenuItem> entry = GRef<GMenuItem>::adopt(g_menu_item_new(item.text.c_str(), nullptr));
                // A disabled item gets no action, which GTK shows greyed out.
                if (item.enabled) {
                    std::string action = std::string("app.") + kItemAction;
                    g_menu_item_set_action_and_target_value(entry.get(), action.c_str(),
                                                            g_variant_new_string(item.id.c_str()));
                    if (!item.accelerator.empty()) {
                        GCharPtr detailed(g_action_print_detailed_name(action.c_str(), g_variant_new_string(item.id.c_str())));
                        accels.emplace_back(detailed.get(), item.accelerator);
                    }
                }
                g_menu_append_item(section.get(), entry.get());
                break;
            }
            case MenuItem::Kind::Standard: {
                std::string action = "app." + item.id;
                GRef<GMenuItem> entry = GRef<GMenuItem>::adopt(g_menu_item_new(item.text.c_str(), action.c_str()));
                if (!item.accelerator.empty()) {
                    if (web_view_answers(item.id)) {
                        g_menu_item_set_attribute(entry.get(), "accel", "s", item.accelerator.c_str());
                    } else {
                        accels.emplace_back(action, item.accelerator);
                    }
                }
                g_menu_append_item(section.get(), entry.get());
                break;
            }
        }
    }
    flush();
}

}  // namespace

// GTK 4.8's menu bar focuses a title when the pointer passes over it and
// when its menu closes, and keeps it: the page's keys then move through the
// bar until the page is clicked. A title that cannot be focused leaves the focus
// where it was, and its menu still opens by click, F10 and the arrow keys.
void show_menu_model(GtkPopoverMenuBar* bar, GMenuModel* model) {
    gtk_popover_menu_bar_set_menu_model(bar, model);
    for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(bar)); c; c = gtk_widget_get_next_sibling(c)) {
        if (std::string_view(gtk_widget_get_css_name(c)) == "item") gtk_widget_set_focusable(c, FALSE);
    }
}

void GtkShell::install_actions() {
    GSimpleAction* item = g_simple_action_new(kItemAction, G_VARIANT_TYPE_STRING);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(item));
    g_object_unref(item);
    for (const auto& entry : kStandardActions) {
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(on_standard_activate), this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action));
        g_object_unref(action);
    }
}

Status GtkShell::set_menu(Menu menu) {
    std::vector<std::pair<std::string, std::string>> accels;
    GRef<GMenu> bar = GRef<GMenu>::adopt(g_menu_new());
    for (const MenuItem& top : menu.items) {
        if (!top.is_submenu()) return AppError::message("a menu bar holds only submenus: `" + top.text + "`");
        GRef<GMenu> sub = GRef<GMenu>::adopt(g_menu_new());
        build(*this, sub.get(), top.children, accels);
        g_menu_append_submenu(bar.get(), top.text.c_str(), G_MENU_MODEL(sub.get()));
    }
    for (const auto& [action, accel] : accels) {
        guint key = 0;
        GdkModifierType mods{};
        if (!gtk_accelerator_parse(accel.c_str(), &key, &mods)) {
            return AppError::message("invalid accelerator `" + accel + "`");
        }
    }
    // Accelerators of the menu being replaced go with it.
    gchar** old = gtk_application_list_action_descriptions(app_.get());
    for (gchar** a = old; a && *a; ++a) {
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(app_.get(), *a, none);
    }
    g_strfreev(old);
    for (const auto& [action, accel] : accels) {
        const char* list[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_.get(), action.c_str(), list);
    }
    menubar_ = std::move(bar);
    // Also the application's own menu bar, which GApplication exports on the
    // session bus (org.gtk.Menus); the windows show it through their own bar.
    gtk_application_set_menubar(app_.get(), G_MENU_MODEL(menubar_.get()));
    for (auto& w : windows_) {
        if (w->menu_bar) show_menu_model(w->menu_bar, G_MENU_MODEL(menubar_.get()));
    }
    return {};
}

void GtkShell::activate_menu_item(const std::string& id) {
    MenuEvent event{id};
    for (auto& handler : parts_->menu_handlers) handler(*this, event);
}

void GtkShell::activate_standard(const std::string& action) {
    MainWindow* w = nullptr;
    for (auto& win : windows_) {
        if (win->window) w = win.get();
    }
    auto edit = [&](const char* command) {
        if (w && w->web_view) webkit_web_view_execute_editing_command(w->web_view, command);
    };
    if (action == "quit") {
        // Through the window's close request, so the page can save first.
        if (w) {
            request_close(*w);
        } else {
            g_application_quit(G_APPLICATION(app_.get()));
        }
    } else if (action == "close-window") {
        if (w) request_close(*w);
    } else if (action == "about") {
        gtk_show_about_dialog(w ? w->window : nullptr, "program-name", context_.package.name.c_str(), "version",
                              context_.package.version_text.c_str(), "comments",
                              context_.package.description.c_str(), "logo-icon-name",
                              context_.package.identifier.c_str(), nullptr);
    } else if (action == "undo") {
        edit(WEBKIT_EDITING_COMMAND_UNDO);
    } else if (action == "redo") {
        edit(WEBKIT_EDITING_COMMAND_REDO);
    } else if (action == "cut") {
        edit(WEBKIT_EDITING_COMMAND_CUT);
    } else if (action == "copy") {
        edit(WEBKIT_EDITING_COMMAND_COPY);
    } else if (action == "paste") {
        edit(WEBKIT_EDITING_COMMAND_PASTE);
    } else if (action == "select-all") {
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    } else if (w && action == "fullscreen") {
        if (gtk_window_is_fullscreen(w->window)) {
            gtk_window_unfullscreen(w->window);
        } else {
            gtk_window_fullscreen(w->window);
        }
    } else if (w && action == "minimize") {
        gtk_window_minimize(w->window);
    } else if (w && action == "maximize") {
        toggle_maximize(*w);
    }
}

}  // namespace korvelin::shell
