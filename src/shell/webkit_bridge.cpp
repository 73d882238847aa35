// The command bridge: the page's script messages with reply, checked against
// the window's grant, answered with a JSON envelope.
#include <string_view>

#include "paths/text.hpp"
#include "shell/gtk_shell.hpp"

namespace korvelin::shell {

namespace {
constexpr const char* kHandlerName = "korvelin";
}  // namespace

// One pending reply to the page. The reply belongs to the main thread, so the
// answer and the final release are marshalled there from wherever they come.
class PendingReply {
public:
    // Takes its own reference on the reply and shares the JS context, so both outlive the signal
    // handler.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(GRef<JSCContext>::share(context)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // The values are copied out because the lambda may run after this object is destroyed, on
        // whatever thread dropped the last shared_ptr.
        WebKitScriptMessageReply* reply = reply_;
        bool answered = answered_;
        run_on_main([reply, answered, context = std::move(context_)] {
            // Never left hanging: a dropped invocation still settles the promise.
            if (!answered) webkit_script_message_reply_return_error_message(reply, "the command was dropped unanswered");
            webkit_script_message_reply_unref(reply);
        });
    }

    // Main thread.
    void answer(const std::string& envelope) {
        // Only the first answer reaches the page; later ones are ignored.
        if (answered_) return;
        answered_ = true;
        GRef<JSCValue> value = GRef<JSCValue>::adopt(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GRef<JSCContext> context_;
    bool answered_ = false;
};

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // A non-string message passes on as empty text.
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    // Shared, so the responder and main-thread hops can each keep it; the last release sends the
    // fallback error.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    self->handle_bridge_message(text ? std::string(text.get()) : std::string(), pending);
    // TRUE tells WebKit that this handler owns the reply.
    return TRUE;
}

bool from_embedded_page(WebKitWebView* view) {
    if (!view) return false;
    std::string_view uri = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
    std::string_view origin = kAssetOrigin;
    // The origin must be followed by '/', so a URI that merely begins with the origin's text
    // followed by other characters does not match.
    return uri.substr(0, origin.size()) == origin && uri.size() > origin.size() && uri[origin.size()] == '/';
}

}  // namespace

void GtkShell::install_bridge(WebKitUserContentManager* manager) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
    // this is the signal's data, so the shell must outlive this connection.
    g_signal_connect(manager, "script-message-with-reply-received::korvelin", G_CALLBACK(on_message), this);
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void GtkShell::handle_bridge_message(const std::string& text, std::shared_ptr<PendingReply> pending) {
    auto fail = [&](std::string_view why) { pending->answer(error_text_envelope(why)); };

    // The message does not name its sender; the one content manager belongs
    // to the one web view, which must be showing the embedded page.
    MainWindow* window = nullptr;
    // If several windows have web views, the last one wins.
    for (auto& w : windows_) {
        if (w->web_view) window = w.get();
    }
    if (!window || !from_embedded_page(window->web_view)) return fail("the shell answers only the embedded page");

    auto parsed = parse_bridge_message(text);
    if (!parsed) return fail(parsed.error().text());
    BridgeRequest& request = *parsed;
    std::string_view op = operation_name(request.op);
    // The capability is checked per window label and operation name before anything runs.
    if (!context_.capability.allows(window->label, op)) {
        return fail("operation `" + std::string(op) + "` is not allowed on window `" + window->label + "`");
    }

    using Op = BridgeRequest::Op;
    switch (request.op) {
        case Op::Invoke: {
            // The responder may be called from any thread, so the envelope is built there and
            // answered on the main thread.
            InvokeResponder responder([pending](bool ok, std::string json) {
                std::string envelope = ok ? ok_envelope(json) : error_envelope(json);
                run_on_main([pending, envelope = std::move(envelope)] { pending->answer(envelope); });
            });
            if (!parts_->invoke) {
                responder.reject(command_not_found_error(request.command));
                return;
            }
            Invocation invocation{request.command, std::move(request.args_json), request.raw_payload, responder, this};
            // A false return from invoke is also answered as command not found.
            if (!parts_->invoke(std::move(invocation))) responder.reject(command_not_found_error(request.command));
            return;
        }
        case Op::Listen:
            // Listener ids just count up; Unlisten checks nothing.
            return pending->answer(ok_envelope(std::to_string(next_listener_++)));
        case Op::Unlisten:
            return pending->answer(ok_envelope("null"));
        case Op::OpenDialog:
            if (!parts_->facilities.contains(Facility::NativeDialogs)) {
                return fail("the native-dialog facility is not registered");
            }
            open_dialog(*window, request.dialog, [pending](std::string answer) { pending->answer(ok_envelope(answer)); });
            return;
        case Op::HomeDir: {
            std::string out;
            // The home directory is converted to text, then written as a JSON string.
            json::write_string(out, paths::to_text(g_get_home_dir()));
            return pending->answer(ok_envelope(out));
        }
        case Op::OnCloseRequested:
            window->close_hook = request.active;
            return pending->answer(ok_envelope("null"));
        case Op::DestroyWindow:
            // Answers before destroying, so the reply goes out before the window is torn down.
            pending->answer(ok_envelope("null"));
            destroy_window(*window);
            return;
        case Op::StartDragging:
            start_dragging(*window);
            return pending->answer(ok_envelope("null"));
        case Op::ToggleMaximize:
            toggle_maximize(*window);
            return pending->answer(ok_envelope("null"));
    }
}

}  // namespace korvelin::shell
