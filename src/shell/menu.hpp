// The application menu as plain data: submenus, items with ids, texts and
// accelerators, separators and the shell's standard items. The program builds
// and edits it on the main thread; the GTK side turns it into a menu bar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"

namespace korvelin::shell {

struct MenuItem {
    enum class Kind { Item, Separator, Submenu, Standard };

    Kind kind = Kind::Item;
    // Item: the program's id, delivered with the menu event. Standard: the
    // shell's own action ("quit", "close-window", "copy", ...).
    std::string id;
    std::string text;
    // In GTK's syntax ("<Control><Shift>o"), empty for none.
    std::string accelerator;
    bool enabled = true;
    std::vector<MenuItem> children;  // Submenu only

    // Fails when the accelerator ("CmdOrCtrl+Shift+O") cannot be parsed.
    static Result<MenuItem> item(std::string id, std::string text, std::string_view accelerator);
    static MenuItem separator();
    static MenuItem submenu(std::string text, std::vector<MenuItem> children);
    static MenuItem standard(std::string action, std::string text, std::string accelerator = {});

    bool is_submenu() const noexcept { return kind == Kind::Submenu; }
};

struct Menu {
    std::vector<MenuItem> items;
};

// "CmdOrCtrl+Shift+O" to "<Control><Shift>o". Modifiers: CmdOrCtrl,
// CommandOrControl, Ctrl, Control, Cmd, Command, Super, Shift, Alt, Option;
// the key: a letter, a digit, F1 to F24 or one of the named keys.
Result<std::string> parse_accelerator(std::string_view accelerator);

// The shell's standard menu: the application's own submenu, then "File",
// "Edit", "View", "Window" and "Help" with their standard items.
Menu default_menu(std::string_view app_name);

}  // namespace korvelin::shell
