// The web view's context menu as the reader offers it: from the items WebKit
// proposes for the spot clicked, only what a reader does there: Copy over a
// selection, Copy Link and Open Link over a link, the editing items in a text
// field, and nothing of a browser (history, reload, inspector, new windows,
// downloads, media). No GTK here: the window maps WebKit's items in and out.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::shell {

// The proposed items the choice tells apart; everything else is Other.
enum class ContextAction { Copy, Cut, Paste, PasteAsPlainText, Delete, SelectAll, CopyLink, OpenLink, Separator, Other };

struct ContextTarget {
    bool editable = false;
    // The link under the pointer, empty for none.
    std::string_view link_uri;
    // The origin the page is served from: a link into the page itself (a jump
    // within the document) has no address worth copying.
    std::string_view page_origin;
};

struct ContextEntry {
    ContextAction action;
    // With a mnemonic; empty for a separator.
    std::string_view label;
};

// The entries to show, in the proposed order, with no separator at either
// end or twice in a row; empty means that no menu is shown. OpenLink stands
// for the reader's own Open Link, which does what a click on the link does.
std::vector<ContextEntry> reader_context_menu(std::span<const ContextAction> proposed, const ContextTarget& target);

// The labels without mnemonics, joined by " | ": how a test reads a menu.
std::string context_menu_text(std::span<const ContextEntry> entries);

}  // namespace korvelin::shell
