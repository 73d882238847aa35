/*
 * Cuts the actions WebKit proposes for a context menu down to the reader's entries and renders
 * those entries as text. reader_context_menu asks offered whether each proposed action fits the
 * clicked target, gives the kept ones their mnemonic labels through label_of, and tidies
 * separators as it goes. context_menu_text flattens the result into one line.
 */
#include "shell/context_menu.hpp"

namespace korvelin::shell {

namespace {

// The underscore marks the mnemonic letter. Separator and Other get an empty view, which is the
// label a separator entry carries.
std::string_view label_of(ContextAction action) {
    switch (action) {
        case ContextAction::Copy:
            return "_Copy";
        case ContextAction::Cut:
            return "Cu_t";
        case ContextAction::Paste:
            return "_Paste";
        case ContextAction::PasteAsPlainText:
            return "Paste as Plain _Text";
        case ContextAction::Delete:
            return "_Delete";
        case ContextAction::SelectAll:
            return "Select _All";
        case ContextAction::CopyLink:
            return "Copy _Link";
        case ContextAction::OpenLink:
            return "_Open Link";
        case ContextAction::Separator:
        case ContextAction::Other:
            break;
    }
    return {};
}

bool into_page(const ContextTarget& target) {
    const std::string_view uri = target.link_uri;
    const std::string_view origin = target.page_origin;
    return !origin.empty() && uri.substr(0, origin.size()) == origin &&
           (uri.size() == origin.size() || uri[origin.size()] == '/');
}

// Separators always pass here; their placement is settled by the caller. Other is never offered,
// so every item the reader does not know is dropped.
bool offered(ContextAction action, const ContextTarget& target) {
    switch (action) {
        case ContextAction::Copy:
        case ContextAction::Separator:
            return true;
        case ContextAction::Cut:
        case ContextAction::Paste:
        case ContextAction::PasteAsPlainText:
        case ContextAction::Delete:
        case ContextAction::SelectAll:
            return target.editable;
        case ContextAction::OpenLink:
            return !target.link_uri.empty();
        case ContextAction::CopyLink:
            return !target.link_uri.empty() && !into_page(target);
        case ContextAction::Other:
            break;
    }
    return false;
}

}  // namespace

std::vector<ContextEntry> reader_context_menu(std::span<const ContextAction> proposed, const ContextTarget& target) {
    std::vector<ContextEntry> entries;
    for (ContextAction action : proposed) {
        if (!offered(action, target)) continue;
        const bool separator = action == ContextAction::Separator;
        // Skips a separator that would lead the menu or follow another one. For a non-editable
        // target, [Separator, Copy, Separator, Separator, Other, Separator] keeps Copy and the
        // first separator after it, skips the next separator, drops Other and skips the last
        // separator because the list still ends in one.
        if (separator && (entries.empty() || entries.back().action == ContextAction::Separator)) continue;
        entries.push_back({action, label_of(action)});
    }
    // Trims the one trailing separator the loop can leave; in the example above this yields just
    // [Copy].
    if (!entries.empty() && entries.back().action == ContextAction::Separator) entries.pop_back();
    return entries;
}

std::string context_menu_text(std::span<const ContextEntry> entries) {
    std::string text;
    for (const ContextEntry& entry : entries) {
        // Separators add no text. For Copy, Separator, OpenLink the result is "Copy | Open Link",
        // with the underscores stripped from the labels.
        if (entry.action == ContextAction::Separator) continue;
        if (!text.empty()) text += " | ";
        for (char c : entry.label) {
            if (c != '_') text += c;
        }
    }
    return text;
}

}  // namespace korvelin::shell
