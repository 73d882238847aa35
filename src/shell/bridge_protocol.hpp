// The messages of the page's script interface (window.__KORVELIN__) and their
// answers, as text: parsing, the grant check, the reply envelope and the event
// dispatch script. No GTK here, so all of it is testable without a window.
// Main thread (pure functions, any thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "shell/config.hpp"

namespace korvelin::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::vector<DialogFilter> filters;
};

struct BridgeRequest {
    enum class Op {
        Invoke,
        Listen,
        Unlisten,
        OpenDialog,
        HomeDir,
        OnCloseRequested,
        DestroyWindow,
        StartDragging,
        ToggleMaximize,
    };
    Op op = Op::Invoke;
    std::string command;    // Invoke
    std::string args_json;  // Invoke: the arguments as JSON text ("{}" when none)
    bool raw_payload = false;
    std::string event;      // Listen, Unlisten
    std::uint64_t listener = 0;  // Unlisten
    DialogOptions dialog;   // OpenDialog
    bool active = false;    // OnCloseRequested: whether any close handler is left
};

// The script interface's operation names, as the grant lists them.
std::string_view operation_name(BridgeRequest::Op op);

// Parses one message; an unknown operation or a malformed message fails with
// the text the page's promise is rejected with.
Result<BridgeRequest> parse_bridge_message(std::string_view text);

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool valid_event_name(std::string_view name);

// The reply to the page: {"ok":true,"value":<json>} or {"ok":false,"error":<json>}.
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view error_json);
// An error envelope holding `text` as a JSON string.
std::string error_text_envelope(std::string_view text);

// The script that hands one event to the page's listeners; `payload_json`
// must be JSON.
std::string dispatch_script(std::string_view event, std::string_view payload_json);

// The same as the body of a function called with the arguments `event` (the
// name) and `payload` (the JSON text as a string).
inline constexpr const char* kDispatchFunction =
    "window.__KORVELIN__&&window.__KORVELIN__.__dispatch(event,JSON.parse(payload));";

// What the open dialog answers: null, one path, or a list with `multiple`;
// each path's bytes as text (paths/text.hpp).
std::string dialog_answer(const DialogOptions& options, const std::vector<std::string>& chosen);

// The script interface injected before the page's own scripts run.
extern const char* const kBridgeScript;

}  // namespace korvelin::shell
