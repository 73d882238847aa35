/*
 * Tests that reader_context_menu cuts the actions WebKit proposes down to the reader's own items
 * for the spot clicked, using whether the spot is editable, the link under the pointer and the
 * page origin, and that context_menu_text joins the labels with " | ". The first test runs a table
 * of spots and checks the shape of every result. The second checks that separators collapse to one
 * between groups and drop at either end.
 */
#include "shell/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvelin::shell {
namespace {

using A = ContextAction;

// What WebKit proposes for each spot, as its stock items map to ContextAction
// (history, reload, new windows, downloads, image, media, input methods and
// the inspector all come in as Other).
TEST(ContextMenu, OffersOnlyTheReadersItemsForTheSpotClicked) {
    // One row: a description used as the failure trace, what WebKit proposes, whether the spot is
    // editable, the link URI or empty, and the expected menu text.
    struct Case {
        const char* spot;
        std::vector<A> proposed;
        bool editable;
        const char* link;
        const char* shown;
    };
    const Case cases[] = {
        {"the page, nothing selected", {A::Other, A::Other, A::Other, A::Separator, A::Other}, false, "", ""},
        {"selected text", {A::Copy, A::Separator, A::Other}, false, "", "Copy"},
        {"a web link",
         {A::OpenLink, A::Other, A::Other, A::CopyLink, A::Separator, A::Other},
         false,
         "https://example.com/a?b=1",
         "Open Link | Copy Link"},
        {"a web link in a selection",
         {A::OpenLink, A::Other, A::Other, A::CopyLink, A::Separator, A::Copy},
         false,
         "mailto:someone@example.com",
         "Open Link | Copy Link | Copy"},
        {"a jump within the document",
         {A::OpenLink, A::Other, A::Other, A::CopyLink},
         false,
         "app://localhost/index.html#",
         "Open Link"},
        {"a link to another host that merely starts alike",
         {A::OpenLink, A::CopyLink},
         false,
         "app://localhost.example/x",
         "Open Link | Copy Link"},
        {"a page image", {A::Other, A::Other, A::Other, A::Other}, false, "", ""},
        {"the search field",
         {A::Cut, A::Copy, A::Paste, A::PasteAsPlainText, A::Delete, A::Separator, A::SelectAll, A::Separator, A::Other,
          A::Other, A::Other},
         true,
         "",
         "Cut | Copy | Paste | Paste as Plain Text | Delete | Select All"},
        {"editing items outside a text field", {A::Paste, A::SelectAll, A::Copy}, false, "", "Copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spot);
        const auto entries =
            reader_context_menu(c.proposed, {.editable = c.editable, .link_uri = c.link, .page_origin = "app://localhost"});
        EXPECT_EQ(context_menu_text(entries), c.shown);
        // Every real entry needs a label. A separator at index 0 would fail EXPECT_GT, one at the
        // end would fail EXPECT_LT, and two in a row would fail EXPECT_NE.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].action != A::Separator) {
                EXPECT_FALSE(entries[i].label.empty());
                continue;
            }
            EXPECT_GT(i, 0u);
            EXPECT_LT(i + 1, entries.size());
            EXPECT_NE(entries[i - 1].action, A::Separator);
        }
    }
}

TEST(ContextMenu, KeepsOneSeparatorBetweenGroupsAndNoneAtTheEnds) {
    // Traced: the leading Separator drops, each Other drops, and Cut stays. The middle Separator,
    // Other, Separator run leaves one separator, then Select All, and the trailing Separator
    // drops, which gives 3 entries.
    const std::vector<A> proposed = {A::Separator, A::Other, A::Cut, A::Separator, A::Other,
                                     A::Separator, A::SelectAll, A::Separator};
    const auto entries = reader_context_menu(proposed, {.editable = true, .link_uri = "", .page_origin = ""});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].action, A::Cut);
    EXPECT_EQ(entries[1].action, A::Separator);
    EXPECT_EQ(entries[2].action, A::SelectAll);
}

}  // namespace
}  // namespace korvelin::shell
