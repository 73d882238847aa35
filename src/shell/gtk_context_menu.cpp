// The web view's context menu: WebKit's proposal cut down to the reader's
// items (context_menu.hpp decides which), with an Open Link of our own that
// clicks the link in the page, as the user would have.
#include <array>
#include <cstdio>
#include <vector>

#include "shell/context_menu.hpp"
#include "shell/gtk_shell.hpp"

namespace korvelin::shell {

namespace {

// Set by the shell's script on every contextmenu event of the page.
constexpr const char* kOpenContextLink = "window.__KORVELIN__.__openContextLink(); true";

// WebKit's stock action for each of ours that has one; Open Link is our own.
struct StockPair {
    ContextAction action;
    WebKitContextMenuAction stock;
};
// OpenLink has no pair: action_of checks the stock Open Link before this table, and the entry is
// built from the window's own action instead.
constexpr std::array<StockPair, 7> kStock = {{
    {ContextAction::Copy, WEBKIT_CONTEXT_MENU_ACTION_COPY},
    {ContextAction::Cut, WEBKIT_CONTEXT_MENU_ACTION_CUT},
    {ContextAction::Paste, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
    {ContextAction::PasteAsPlainText, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT},
    {ContextAction::Delete, WEBKIT_CONTEXT_MENU_ACTION_DELETE},
    {ContextAction::SelectAll, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
    {ContextAction::CopyLink, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
}};

// Any stock action outside the table, such as a browser item, becomes Other, which
// reader_context_menu then drops.
ContextAction action_of(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) return ContextAction::Separator;
    const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
    if (stock == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK) return ContextAction::OpenLink;
    for (const StockPair& pair : kStock) {
        if (pair.stock == stock) return pair.action;
    }
    return ContextAction::Other;
}

// Yields NO_ACTION for OpenLink, Separator and Other. on_context_menu never asks for these,
// because it handles Separator and OpenLink in their own branches and Other never reaches it.
WebKitContextMenuAction stock_of(ContextAction action) {
    for (const StockPair& pair : kStock) {
        if (pair.action == action) return pair.stock;
    }
    return WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
}

// data is the MainWindow given when install_context_menu connected the action. The script's result
// is not awaited, since no callback is passed.
void on_open_link(GSimpleAction*, GVariant*, gpointer data) {
    auto* w = static_cast<MainWindow*>(data);
    if (!w->web_view) return;
    webkit_web_view_evaluate_javascript(w->web_view, kOpenContextLink, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Returning TRUE keeps the menu from showing; FALSE shows the menu as rebuilt here. The target's
// views point into the hit result and into link, which are read within this call.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    MainWindow* window = shell->window_for(view);
    std::vector<ContextAction> proposed;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        proposed.push_back(action_of(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
    }
    const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    const ContextTarget target{.editable = webkit_hit_test_result_context_is_editable(hit) != FALSE,
                               .link_uri = link ? link : "",
                               .page_origin = kAssetOrigin};
    const std::vector<ContextEntry> entries = reader_context_menu(proposed, target);
    // Recorded before the early return, so an empty menu is logged as an empty line.
    shell->record_context_menu(entries);
    if (entries.empty() || !window) return TRUE;

    // Rebuilds the menu from scratch in the entries' order, so nothing of WebKit's proposal
    // survives unless an entry names it.
    webkit_context_menu_remove_all(menu);
    for (const ContextEntry& entry : entries) {
        const std::string label(entry.label);
        WebKitContextMenuItem* item = nullptr;
        if (entry.action == ContextAction::Separator) {
            item = webkit_context_menu_item_new_separator();
        } else if (entry.action == ContextAction::OpenLink) {
            // Activating this item runs on_open_link for this window.
            item = webkit_context_menu_item_new_from_gaction(G_ACTION(window->open_link.get()), label.c_str(), nullptr);
        } else {
            item = webkit_context_menu_item_new_from_stock_action_with_label(stock_of(entry.action), label.c_str());
        }
        webkit_context_menu_append(menu, item);
    }
    return FALSE;
}

}  // namespace

// The action is owned by w, and its handler gets &w as data, so w has to stay at that address for
// as long as the action can fire.
void GtkShell::install_context_menu(MainWindow& w) {
    w.open_link = GRef<GSimpleAction>::adopt(g_simple_action_new("open-link", nullptr));
    g_signal_connect(w.open_link.get(), "activate", G_CALLBACK(on_open_link), &w);
    g_signal_connect(w.web_view, "context-menu", G_CALLBACK(on_context_menu), this);
    // End-to-end tests read the menus shown from here; nothing else writes it.
    if (automation_ && context_menu_log_.empty()) {
        // Read once, and only under automation; otherwise the log path stays empty and
        // record_context_menu does nothing.
        const char* log = g_getenv("KORVELIN_CONTEXT_MENU_LOG");
        context_menu_log_ = log ? log : "";
    }
}

// Appends one line per menu, opening and closing the file each time. If the file cannot be opened,
// the line is skipped without any error.
void GtkShell::record_context_menu(std::span<const ContextEntry> entries) {
    if (context_menu_log_.empty()) return;
    if (std::FILE* f = std::fopen(context_menu_log_.c_str(), "a")) {
        std::fprintf(f, "%s\n", context_menu_text(entries).c_str());
        std::fclose(f);
    }
}

}  // namespace korvelin::shell
