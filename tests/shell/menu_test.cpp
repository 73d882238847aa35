/*
 * Tests parse_accelerator, which turns shell-style accelerator strings into GTK accelerator syntax
 * and refuses what it cannot read, and checks that MenuItem::item reports the bad string. It also
 * tests default_menu's layout. The submenu helper finds a top-level submenu by label, and shown
 * flattens one into "text accelerator" strings. The default-menu tests check labels and keys,
 * submenu order, one key per action id, and that no item takes the page's zoom keys.
 */
#include "shell/menu.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvelin::shell {
namespace {

// Worked forms: "CmdOrCtrl" and "CommandOrControl" both give <Control>, and modifier case is
// ignored ("shift"). A letter key comes out lowercase. Named keys come out lowercase ("Space"
// gives space). A bare "+" after the separator gives plus, the same as "Plus", and "=" gives
// equal.
TEST(Accelerator, ReadsTheShellSyntax) {
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+O", "<Control>o"},
        {"CmdOrCtrl+Shift+O", "<Control><Shift>o"},
        {"CommandOrControl+shift+o", "<Control><Shift>o"},
        {"Ctrl+Alt+F11", "<Control><Alt>F11"},
        {"Shift+F1", "<Shift>F1"},
        {"Super+Space", "<Super>space"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl++", "<Control>plus"},
        {"Ctrl+=", "<Control>equal"},
        {"Ctrl+0", "<Control>0"},
        {"F5", "F5"},
    };
    for (const auto& [in, out] : cases) {
        auto r = parse_accelerator(in);
        ASSERT_TRUE(r.ok()) << in;
        EXPECT_EQ(*r, out) << in;
    }
}

TEST(Accelerator, RefusesWhatItCannotRead) {
    // Refused, in order: nothing at all, a "+" with no key after it, an unknown modifier,
    // modifiers with no key, function numbers F25 and F0, and a two-letter key that is not a name.
    for (const char* bad : {"", "Ctrl+", "Hyper+O", "Ctrl+Shift", "Ctrl+F25", "Ctrl+F0", "Ctrl+OO"}) {
        EXPECT_FALSE(parse_accelerator(bad).ok()) << bad;
    }
    // Building an item with such an accelerator fails as well, and its error text must quote the
    // string it could not read.
    auto item = MenuItem::item("x", "X", "Hyper+O");
    ASSERT_FALSE(item.ok());
    EXPECT_NE(item.error().text().find("Hyper+O"), std::string::npos);
}

// Returns the first top-level submenu with exactly this label, or nullptr if there is none.
const MenuItem* submenu(const Menu& menu, std::string_view name) {
    for (const auto& item : menu.items) {
        if (item.is_submenu() && item.text == name) return &item;
    }
    return nullptr;
}

// Each item with its accelerator, separators left out: "Copy <Control>c".
std::vector<std::string> shown(const MenuItem& sub) {
    std::vector<std::string> out;
    for (const auto& item : sub.children) {
        if (item.kind == MenuItem::Kind::Separator) continue;
        out.push_back(item.accelerator.empty() ? item.text : item.text + " " + item.accelerator);
    }
    return out;
}

TEST(DefaultMenu, UsesGtkWordsAndShowsTheKeysItAnswers) {
    Menu menu = default_menu("Korvelin");
    const MenuItem* edit = submenu(menu, "Edit");
    const MenuItem* window = submenu(menu, "Window");
    ASSERT_TRUE(edit && window);
    EXPECT_EQ(shown(*edit), (std::vector<std::string>{"Undo <Control>z", "Redo <Control><Shift>z", "Cut <Control>x",
                                                      "Copy <Control>c", "Paste <Control>v", "Select All <Control>a"}));
    EXPECT_EQ(shown(*window),
              (std::vector<std::string>{"Minimize", "Maximize", "Close Window <Control>w"}));
    // One action, one key: an item of the same action elsewhere shows the same.
    std::map<std::string, std::string> keys;
    for (const auto& sub : menu.items) {
        for (const auto& item : sub.children) {
            if (item.kind != MenuItem::Kind::Standard || item.accelerator.empty()) continue;
            auto [at, fresh] = keys.emplace(item.id, item.accelerator);
            EXPECT_TRUE(fresh || at->second == item.accelerator) << item.id;
        }
    }
}

TEST(DefaultMenu, HasTheStandardSubmenusInOrder) {
    Menu menu = default_menu("Korvelin");
    std::vector<std::string> names;
    for (const auto& item : menu.items) {
        // Every top-level entry must be a non-empty submenu.
        EXPECT_TRUE(item.is_submenu());
        EXPECT_FALSE(item.children.empty()) << item.text;
        names.push_back(item.text);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Korvelin", "File", "Edit", "View", "Window", "Help"}));
    // The page's zoom keys must stay free.
    for (const auto& sub : menu.items) {
        for (const auto& item : sub.children) {
            for (const char* key : {"equal", "minus", "0", "plus"}) {
                EXPECT_EQ(item.accelerator.find(key), std::string::npos) << item.text;
            }
        }
    }
}

}  // namespace
}  // namespace korvelin::shell
