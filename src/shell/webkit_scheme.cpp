// URI schemes: the embedded page under its security policy, and the
// program's asynchronous schemes with responders callable from any thread.
#include <libsoup/soup.h>

#include <string_view>
#include <utility>

#include "shell/gtk_shell.hpp"

namespace korvelin::shell {

namespace {

// Matches the path's ending exactly and by case, so "/app.mjs" gives text/javascript but
// "/INDEX.HTML" falls through to application/octet-stream. serve_asset uses the "text/html" result
// to decide whether to attach a Content-Security-Policy, and first_page uses it to refuse anything
// that is not a page.
std::string_view content_type_for(std::string_view path) {
    auto ends = [&](std::string_view suffix) {
        return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    if (ends(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

// The body moves into a heap vector that the GBytes owns and frees through its free function, so
// the bytes are not copied. A Content-Type header also sets the response's content type, matched
// without regard to case, and every header, Content-Type included, still goes into the header
// list.
void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto* bytes = new std::vector<std::uint8_t>(std::move(response.body));  // NOLINT(cppcoreguidelines-owning-memory): owned by the GBytes
    GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                                bytes);
    GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(gbytes));
    gint64 length = static_cast<gint64>(g_bytes_get_size(gbytes));
    // The memory stream holds its own reference to the bytes, so dropping this one keeps the
    // vector alive until the stream is done with it; the length is read before the drop.
    g_bytes_unref(gbytes);
    GRef<WebKitURISchemeResponse> answer =
        GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), response.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// How long the start script may wait for its data. Held, the page shows its
// document at once when it comes; a document that takes longer to open (a
// slow disk, a read that blocks) shows the window's frame first, as without
// the data.
constexpr guint kPageDataWaitMs = 2000;

// A plain-text response with the given status, used for the 404 and 500 answers.
SchemeResponse text(std::uint16_t status, std::string_view body) {
    SchemeResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain");
    r.body.assign(body.begin(), body.end());
    return r;
}

// User data for one program scheme's registration; it is freed by the destroy function given to
// WebKit alongside it.
struct SchemeEntry {
    GtkShell* shell;
    SchemeHandler handler;
};

// Holds the request for its responder. WebKit's objects belong to the main
// thread, so answering and releasing are marshalled there.
class OpenRequest {
public:
    // Shares a reference, so the request outlives the WebKit callback that handed it over.
    explicit OpenRequest(WebKitURISchemeRequest* request) : request_(GRef<WebKitURISchemeRequest>::share(request)) {}
    OpenRequest(const OpenRequest&) = delete;
    OpenRequest& operator=(const OpenRequest&) = delete;
    // Runs when the last holder lets go: the responder and any queued answer. If nothing answered,
    // the request is finished with a cancelled error, and the request itself is moved into the
    // main-thread task so that its release happens there too.
    ~OpenRequest() {
        run_on_main([request = std::move(request_), answered = answered_]() {
            if (!answered) {
                GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no answer"));
                webkit_uri_scheme_request_finish_error(request.get(), error.get());
            }
        });
    }
    // Main thread.
    void answer(SchemeResponse response) {
        // Set before finishing, so the destructor does not finish the request a second time.
        answered_ = true;
        finish(request_.get(), std::move(response));
    }

private:
    GRef<WebKitURISchemeRequest> request_;
    bool answered_ = false;
};

}  // namespace

// The built-in asset scheme is answered at once by serve_asset. Each program scheme is marked
// secure and CORS-enabled like it, and is handed to its handler together with a responder.
void GtkShell::register_schemes(WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    webkit_web_context_register_uri_scheme(
        context, kAssetScheme,
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<GtkShell*>(data)->serve_asset(request); },
        this, nullptr);

    for (auto& [scheme, handler] : parts_->schemes) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        auto* entry = new SchemeEntry{this, handler};  // NOLINT(cppcoreguidelines-owning-memory): owned by WebKit's registration
        webkit_web_context_register_uri_scheme(
            context, scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer data) {
                auto* e = static_cast<SchemeEntry*>(data);
                // Shared because the responder may be copied and called on any thread; the
                // OpenRequest lives as long as the responder or a queued answer still holds it.
                auto open = std::make_shared<OpenRequest>(request);
                SchemeResponder responder([open](SchemeResponse response) {
                    // The closure keeps `open` alive until the main thread has answered through
                    // it.
                    run_on_main([open, response = std::move(response)]() mutable { open->answer(std::move(response)); });
                });
                // The handler may answer later, from any thread, or never; in that last case the
                // destructor cancels the request.
                e->handler(*e->shell, SchemeRequest{webkit_uri_scheme_request_get_uri(request)}, std::move(responder));
            },
            entry, [](gpointer data) { delete static_cast<SchemeEntry*>(data); });
    }
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
    const char* host_uri = webkit_uri_scheme_request_get_uri(request);
    // A missing URI counts as empty, fails the origin check and gets a 404.
    std::string_view uri = host_uri ? host_uri : "";
    std::string_view origin = kAssetOrigin;
    if (uri.substr(0, origin.size()) != origin) return finish(request, text(404, "not found"));
    // A missing path is treated as "/", which the next line turns into "/index.html".
    std::string path(webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/");
    if (path.empty() || path == "/") path = "/index.html";
    // The start script is not a stored asset; its body comes from the page data.
    if (path == kStartScriptPath) return serve_start_script(request);

    const Asset* asset = context_.assets ? context_.assets->find(path) : nullptr;
    if (!asset) return finish(request, text(404, "not found"));
    auto body = decompress(*asset);
    // A failed decompression answers 500 with the error's text as the body.
    if (!body) return finish(request, text(500, body.error().text()));

    SchemeResponse response;
    std::string_view type = content_type_for(path);
    response.headers.emplace_back("Content-Type", std::string(type));
    if (type == "text/html") {
        response.headers.emplace_back("Content-Security-Policy", policy_for_page(context_, path));
    }
    response.body = std::move(*body);
    finish(request, std::move(response));
}

// While the data has been asked for and has not arrived, each request for the start script is
// held, with a reference of its own. A single timer covers all the held requests: if it fires
// first, they are served without data.
void GtkShell::serve_start_script(WebKitURISchemeRequest* request) {
    if (page_data_.asked && !page_data_.arrived) {
        page_data_.held.push_back(GRef<WebKitURISchemeRequest>::share(request));
        // A timeout id of 0 means no timer is running, so only the first held request starts one
        // and any later request waits on the same timer.
        if (page_data_.timeout == 0) {
            page_data_.timeout = g_timeout_add(
                kPageDataWaitMs,
                [](gpointer self) -> gboolean {
                    auto* shell = static_cast<GtkShell*>(self);
                    // Cleared before serving so that page_data_arrived never removes a source that
                    // has already ended by returning G_SOURCE_REMOVE.
                    shell->page_data_.timeout = 0;
                    // Lost to an answer already on its way: that one serves.
                    if (shell->page_data_.responder.expire()) shell->serve_held_pages({});
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        return;
    }
    // The first request gets the data; any later one, an empty script.
    std::string script;
    // Only the first request after the data arrives gets it, and the JSON is dropped once it is
    // built into the script. A page that never asked for data always gets an empty script.
    if (page_data_.arrived && !page_data_.used) {
        page_data_.used = true;
        script = start_script(page_data_.json);
        page_data_.json.clear();
    }
    SchemeResponse response;
    response.headers.emplace_back("Content-Type", "text/javascript");
    // no-store keeps the browser from reusing a body that carried data meant to be served only
    // once.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body.assign(script.begin(), script.end());
    finish(request, std::move(response));
}

// Gives nullopt for a missing asset, one that is not HTML, or one that fails to decompress. With
// start_data, the data is inlined when it is already waiting in ready_data_; otherwise the page is
// marked to wait for the start script.
std::optional<std::string> GtkShell::first_page(std::string_view path, bool start_data) {
    const Asset* asset = context_.assets ? context_.assets->find(path) : nullptr;
    if (!asset || content_type_for(path) != "text/html") return std::nullopt;
    auto body = decompress(*asset);
    if (!body) return std::nullopt;
    FirstPage page;
    page.policy = policy_for_page(context_, path);
    if (start_data) {
        std::lock_guard lock(ready_data_.mutex);
        if (ready_data_.json) {
            page.start_json = std::move(ready_data_.json);
            // Lets page_data_arrived know the document carries the data, so the start script is
            // served empty.
            page_data_.inlined = true;
        } else {
            page.start_held = true;
        }
    }
    // Lets first_page_html fetch the text of other assets by path; a missing asset or a failed
    // decompression gives nullopt.
    page.asset_text = [this](std::string_view asset_path) -> std::optional<std::string> {
        const Asset* a = context_.assets->find(asset_path);
        if (!a) return std::nullopt;
        auto text = decompress(*a);
        if (!text) return std::nullopt;
        return std::string(text->begin(), text->end());
    };
    return first_page_html(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), page);
}

void GtkShell::ask_page_data() {
    // The responder may be called on any thread. It stores the JSON under the mutex for
    // first_page, then posts page_data_arrived to the main thread.
    page_data_.responder = PageDataResponder([this](std::string json) {
        // Also kept where the main thread can take it while it sets up the
        // window, before its loop runs again.
        {
            std::lock_guard lock(ready_data_.mutex);
            // A copy, not a move, because the same JSON is still sent to the main thread below.
            ready_data_.json = json;
        }
        run_on_main([this, json = std::move(json)]() mutable { page_data_arrived(std::move(json)); });
    });
    // The responder is stored before the request goes out, so the timeout can expire it.
    parts_->page_data(*this, page_data_.responder);
}

void GtkShell::page_data_arrived(std::string json) {
    // The data beat the timer, so the timer is removed along with its id.
    if (page_data_.timeout != 0) {
        g_source_remove(page_data_.timeout);
        page_data_.timeout = 0;
    }
    page_data_.arrived = true;
    // The first page carries it already.
    if (page_data_.inlined) {
        page_data_.used = true;
        return;
    }
    page_data_.json = std::move(json);
    // When nothing is held, the JSON stays in page_data_ for the next start-script request.
    // Exchanging it out is needed because serve_held_pages moves it back in.
    if (!page_data_.held.empty()) serve_held_pages(std::exchange(page_data_.json, {}));
}

// Sets arrived and clears used, so that serve_start_script no longer holds requests and the first
// held one gets the data. For example, with three held requests only the first gets the script;
// the other two get empty bodies. The list is swapped out before the loop.
void GtkShell::serve_held_pages(std::string json) {
    // The first of them gets the data; any page served later goes without.
    page_data_.arrived = true;
    page_data_.used = false;
    page_data_.json = std::move(json);
    for (auto& request : std::exchange(page_data_.held, {})) serve_start_script(request.get());
}

}  // namespace korvelin::shell
