/*
 * Turns accelerator strings of the form "Modifier+...+Key" into GTK accelerator syntax and builds
 * MenuItem values through small factory functions. parse_accelerator splits the text on '+' and
 * maps each modifier word, in any case, to one flag. It writes the flags in the fixed order
 * Control, Shift, Alt, Super, then appends the key as a lower-case letter or digit, F1 to F24, or
 * a GTK name from a table. item runs that parser and passes its error on, while standard stores
 * its accelerator verbatim. default_menu builds the stock menu bar from standard items whose
 * accelerators are already in GTK syntax.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace korvelin::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

AppError bad_accelerator(std::string_view accelerator, std::string_view why) {
    // The message quotes the accelerator exactly as it was given.
    return AppError::message("invalid accelerator `" + std::string(accelerator) + "`: " + std::string(why));
}

struct NamedKey {
    std::string_view name;  // lower case
    std::string_view gtk;
};

// Searched in order by parse_accelerator. Several names share one GTK key ("enter" and "return",
// "escape" and "esc"), and a literal "+" key is rewritten to "plus" before the search.
constexpr std::array kNamedKeys{
    NamedKey{"plus", "plus"},         NamedKey{"=", "equal"},         NamedKey{"-", "minus"},
    NamedKey{"space", "space"},       NamedKey{"tab", "Tab"},         NamedKey{"enter", "Return"},
    NamedKey{"return", "Return"},     NamedKey{"escape", "Escape"},   NamedKey{"esc", "Escape"},
    NamedKey{"backspace", "BackSpace"}, NamedKey{"delete", "Delete"}, NamedKey{"insert", "Insert"},
    NamedKey{"home", "Home"},         NamedKey{"end", "End"},         NamedKey{"pageup", "Page_Up"},
    NamedKey{"pagedown", "Page_Down"}, NamedKey{"up", "Up"},          NamedKey{"down", "Down"},
    NamedKey{"left", "Left"},         NamedKey{"right", "Right"},     NamedKey{",", "comma"},
    NamedKey{".", "period"},          NamedKey{"/", "slash"},
};

}  // namespace

Result<std::string> parse_accelerator(std::string_view accelerator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = accelerator.find('+', start);
        // A trailing "+" right after a separator is the key itself ("Ctrl++").
        if (plus == start && plus + 1 == accelerator.size() && !parts.empty()) {
            parts.push_back(accelerator.substr(start));
            break;
        }
        // An npos count takes the rest of the text. Adjacent separators in the middle produce an
        // empty part, which later fails as an unknown modifier.
        parts.push_back(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Only text with no '+' and nothing in it fails here. "Ctrl+" gets past with an empty key and
    // fails later as unknown key ``.
    if (parts.size() < 2 && (parts.empty() || parts[0].empty())) return bad_accelerator(accelerator, "empty");

    std::string out;
    bool control = false, shift = false, alt = false, super = false;
    // Every part but the last is a modifier, and repeats just set the flag again. CmdOrCtrl maps
    // to Control, while Cmd and Command map to Super.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = lower(parts[i]);
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
            control = true;
        } else if (m == "cmd" || m == "command" || m == "super" || m == "meta") {
            super = true;
        } else if (m == "shift") {
            shift = true;
        } else if (m == "alt" || m == "option") {
            alt = true;
        } else {
            return bad_accelerator(accelerator, "unknown modifier `" + std::string(parts[i]) + "`");
        }
    }
    // The order is fixed whatever the input order, so "Shift+Ctrl+O" gives "<Control><Shift>o".
    if (control) out += "<Control>";
    if (shift) out += "<Shift>";
    if (alt) out += "<Alt>";
    if (super) out += "<Super>";

    std::string_view key = parts.back();
    std::string k = lower(key);
    if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) {
        out += k;
        return out;
    }
    // Accepts "f" plus one or two digits, so stoi cannot throw. "F05" becomes "F5", while "F0" and
    // "F25" fall through and fail as unknown keys.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
        std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        int n = std::stoi(k.substr(1));
        if (n >= 1 && n <= 24) {
            out += "F" + std::to_string(n);
            return out;
        }
    }
    if (k == "+") k = "plus";
    for (const auto& named : kNamedKeys) {
        if (named.name == k) {
            out += named.gtk;
            return out;
        }
    }
    // The error shows the key as written, not lower-cased.
    return bad_accelerator(accelerator, "unknown key `" + std::string(key) + "`");
}

Result<MenuItem> MenuItem::item(std::string id, std::string text, std::string_view accelerator) {
    MenuItem m;
    m.kind = Kind::Item;
    m.id = std::move(id);
    m.text = std::move(text);
    // An empty accelerator means none; a parse failure returns the error and no item.
    if (!accelerator.empty()) {
        auto parsed = parse_accelerator(accelerator);
        if (!parsed) return std::move(parsed).error();
        m.accelerator = std::move(*parsed);
    }
    return m;
}

MenuItem MenuItem::separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> children) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.text = std::move(text);
    m.children = std::move(children);
    return m;
}

MenuItem MenuItem::standard(std::string action, std::string text, std::string accelerator) {
    MenuItem m;
    m.kind = Kind::Standard;
    m.id = std::move(action);
    m.text = std::move(text);
    // Not parsed or checked, so callers must already pass GTK syntax or an empty string.
    m.accelerator = std::move(accelerator);
    return m;
}

Menu default_menu(std::string_view app_name) {
    std::string name(app_name);
    Menu menu;
    // "about" appears both here and under Help, and "close-window" appears under File and Window,
    // with Control+W on both.
    menu.items.push_back(MenuItem::submenu(
        name, {MenuItem::standard("about", "About " + name), MenuItem::separator(),
               MenuItem::standard("quit", "Quit " + name, "<Control>q")}));
    menu.items.push_back(MenuItem::submenu("File", {MenuItem::standard("close-window", "Close Window", "<Control>w")}));
    // The edit items show the keys the web view answers.
    menu.items.push_back(MenuItem::submenu(
        "Edit", {MenuItem::standard("undo", "Undo", "<Control>z"), MenuItem::standard("redo", "Redo", "<Control><Shift>z"),
                 MenuItem::separator(), MenuItem::standard("cut", "Cut", "<Control>x"),
                 MenuItem::standard("copy", "Copy", "<Control>c"), MenuItem::standard("paste", "Paste", "<Control>v"),
                 MenuItem::separator(), MenuItem::standard("select-all", "Select All", "<Control>a")}));
    menu.items.push_back(MenuItem::submenu("View", {MenuItem::standard("fullscreen", "Toggle Full Screen", "F11")}));
    // "Maximize", as GTK applications name it; a Mac's menu says "Zoom".
    menu.items.push_back(MenuItem::submenu(
        "Window", {MenuItem::standard("minimize", "Minimize"), MenuItem::standard("maximize", "Maximize"),
                   MenuItem::separator(), MenuItem::standard("close-window", "Close Window", "<Control>w")}));
    menu.items.push_back(MenuItem::submenu("Help", {MenuItem::standard("about", "About " + name)}));
    return menu;
}

}  // namespace korvelin::shell
