/*
 * Turns the page's bridge message text into a BridgeRequest and builds the text sent back to the
 * page. parse_bridge_message parses without exceptions, looks the "op" name up in kOps, then reads
 * only the members that operation needs; every helper fails through `bad`, so the first malformed
 * member ends parsing. The envelope helpers splice already serialized JSON between fixed text
 * without checking it. dispatch_script and dialog_answer quote their strings through the JSON
 * writer.
 */
#include "shell/bridge_protocol.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "paths/text.hpp"

namespace korvelin::shell {

namespace {

using Op = BridgeRequest::Op;
using nlohmann::json;

// The only table of wire names: operation_name and parse_bridge_message both scan it, so an Op
// without an entry here can neither be parsed nor named in a grant.
constexpr std::array<std::pair<std::string_view, Op>, 9> kOps{{
    {"invoke", Op::Invoke},
    {"listen", Op::Listen},
    {"unlisten", Op::Unlisten},
    {"openDialog", Op::OpenDialog},
    {"homeDir", Op::HomeDir},
    {"onCloseRequested", Op::OnCloseRequested},
    {"destroyWindow", Op::DestroyWindow},
    {"startDragging", Op::StartDragging},
    {"toggleMaximize", Op::ToggleMaximize},
}};

AppError bad(std::string_view what) { return AppError::message("invalid bridge message: " + std::string(what)); }

// A missing member and a member of another type give the same error; for example {"op":3} fails
// with "`op` must be a string".
Result<std::string> string_member(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return bad(std::string("`") + key + "` must be a string");
    return it->get<std::string>();
}

// Absent or null options give the defaults: no directory, not multiple, no title and no filters. A
// null flag or title counts as absent too.
Result<DialogOptions> parse_dialog_options(const json& doc) {
    DialogOptions options;
    auto it = doc.find("options");
    if (it == doc.end() || it->is_null()) return options;
    if (!it->is_object()) return bad("dialog options must be an object");
    const json& o = *it;
    auto flag = [&](const char* key, bool& out) -> Status {
        auto f = o.find(key);
        if (f == o.end() || f->is_null()) return {};
        if (!f->is_boolean()) return bad(std::string("`") + key + "` must be a boolean");
        out = f->get<bool>();
        return {};
    };
    if (auto s = flag("directory", options.directory); !s) return std::move(s).error();
    if (auto s = flag("multiple", options.multiple); !s) return std::move(s).error();
    if (auto t = o.find("title"); t != o.end() && !t->is_null()) {
        if (!t->is_string()) return bad("`title` must be a string");
        options.title = t->get<std::string>();
    }
    // The first bad filter or extension rejects the whole options; no partial filter list is kept.
    if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
        if (!f->is_array()) return bad("`filters` must be an array");
        for (const auto& entry : *f) {
            if (!entry.is_object()) return bad("a filter must be an object");
            DialogFilter filter;
            auto name = entry.find("name");
            auto exts = entry.find("extensions");
            if (name == entry.end() || !name->is_string()) return bad("a filter needs a `name`");
            if (exts == entry.end() || !exts->is_array()) return bad("a filter needs `extensions`");
            filter.name = name->get<std::string>();
            for (const auto& e : *exts) {
                if (!e.is_string()) return bad("an extension must be a string");
                filter.extensions.push_back(e.get<std::string>());
            }
            options.filters.push_back(std::move(filter));
        }
    }
    return options;
}

}  // namespace

// An Op missing from kOps gives an empty name.
std::string_view operation_name(Op op) {
    for (const auto& [name, value] : kOps) {
        if (value == op) return name;
    }
    return {};
}

Result<BridgeRequest> parse_bridge_message(std::string_view text) {
    // Without exceptions, unparsable text yields a discarded value, which is no object, so it ends
    // in the "not a JSON object" error.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return bad("not a JSON object");
    auto op_name = string_member(doc, "op");
    if (!op_name) return std::move(op_name).error();

    BridgeRequest request;
    bool known = false;
    // The names are distinct, so at most one entry matches even though the loop does not stop
    // early.
    for (const auto& [name, value] : kOps) {
        if (name == *op_name) {
            request.op = value;
            known = true;
        }
    }
    if (!known) return AppError::message("operation `" + *op_name + "` is not allowed");

    switch (request.op) {
        case Op::Invoke: {
            auto cmd = string_member(doc, "cmd");
            if (!cmd) return std::move(cmd).error();
            request.command = std::move(*cmd);
            // "raw" counts only as the boolean true; `args` is then ignored. Otherwise `args` is
            // re-serialized compactly, with invalid UTF-8 replaced instead of thrown on; an `args`
            // of null stays "null", and a missing one becomes "{}".
            if (auto raw = doc.find("raw"); raw != doc.end() && raw->is_boolean() && raw->get<bool>()) {
                request.raw_payload = true;
                request.args_json = "null";
            } else if (auto args = doc.find("args"); args != doc.end()) {
                request.args_json = args->dump(-1, ' ', false, json::error_handler_t::replace);
            } else {
                request.args_json = "{}";
            }
            break;
        }
        case Op::Listen:
        case Op::Unlisten: {
            auto event = string_member(doc, "event");
            if (!event) return std::move(event).error();
            if (!valid_event_name(*event)) {
                return AppError::message("invalid event name `" + *event +
                                         "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
            }
            request.event = std::move(*event);
            if (request.op == Op::Unlisten) {
                auto id = doc.find("id");
                // Only a non-negative integer passes; a negative or fractional id is rejected.
                if (id == doc.end() || !id->is_number_unsigned()) return bad("`id` must be a listener id");
                request.listener = id->get<std::uint64_t>();
            }
            break;
        }
        case Op::OpenDialog: {
            auto options = parse_dialog_options(doc);
            if (!options) return std::move(options).error();
            request.dialog = std::move(*options);
            break;
        }
        case Op::OnCloseRequested: {
            auto active = doc.find("active");
            if (active == doc.end() || !active->is_boolean()) return bad("`active` must be a boolean");
            request.active = active->get<bool>();
            break;
        }
        // These operations carry no members.
        case Op::HomeDir:
        case Op::DestroyWindow:
        case Op::StartDragging:
        case Op::ToggleMaximize:
            break;
    }
    return request;
}

// Checked byte by byte, so any non-ASCII byte fails, as does the empty name.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The value is inserted verbatim: ok_envelope("42") gives {"ok":true,"value":42}.
std::string ok_envelope(std::string_view value_json) {
    std::string out = "{\"ok\":true,\"value\":";
    out += value_json;
    out += '}';
    return out;
}

std::string error_envelope(std::string_view error_json) {
    std::string out = "{\"ok\":false,\"error\":";
    out += error_json;
    out += '}';
    return out;
}

// The text is written as a quoted, escaped JSON string before it is wrapped, so any text gives a
// valid envelope.
std::string error_text_envelope(std::string_view text) {
    std::string quoted;
    korvelin::json::write_string(quoted, text);
    return error_envelope(quoted);
}

// The event is quoted, the payload is not. With event ready and payload null the script is
// window.__KORVELIN__&&window.__KORVELIN__.__dispatch("ready",null); and the guard makes it do
// nothing on a page without the bridge.
std::string dispatch_script(std::string_view event, std::string_view payload_json) {
    std::string quoted;
    korvelin::json::write_string(quoted, event);
    // U+2028 and U+2029 are valid in JSON strings and, since ES2019, in
    // script string literals too, so the payload can be spliced in as is.
    std::string out = "window.__KORVELIN__&&window.__KORVELIN__.__dispatch(";
    out += quoted;
    out += ',';
    out += payload_json;
    out += ");";
    return out;
}

// Without `multiple` only the first chosen path is answered, even when several came; with it, two
// paths give ["a","b"].
std::string dialog_answer(const DialogOptions& options, const std::vector<std::string>& chosen) {
    if (chosen.empty()) return "null";
    std::string out;
    if (!options.multiple) {
        korvelin::json::write_string(out, paths::to_text(chosen.front()));
        return out;
    }
    out = "[";
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (i) out += ',';
        korvelin::json::write_string(out, paths::to_text(chosen[i]));
    }
    out += ']';
    return out;
}

}  // namespace korvelin::shell
