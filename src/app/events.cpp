#include "app/events.hpp"

#include <vector>

#include "json/writer.hpp"
#include "shell/bridge_protocol.hpp"
#include "paths/canonical.hpp"
#include "paths/text.hpp"
#include "state/pending_open_files.hpp"

namespace korvelin::app {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_decoded(std::string& out, std::string_view segment) {
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size()) {
            int hi = hex_value(segment[i + 1]);
            int lo = hex_value(segment[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += segment[i];
    }
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void on_menu_event(shell::AppHandle& app, const shell::MenuEvent& event) {
    if (event.id == "change-library-folder") {
        app.emit("menu-change-folder", "null");
    } else if (event.id == "open-file") {
        app.emit("menu-open-file", "null");
    }
}

std::optional<std::string> file_url_to_path(const shell::Url& url) {
    if (url.path.empty() || url.path[0] != '/') return std::nullopt;
    switch (url.host_kind) {
        case shell::Url::HostKind::None:
            break;
        case shell::Url::HostKind::Domain:
            if (url.host != "localhost") return std::nullopt;
            break;
        case shell::Url::HostKind::Ipv4:
        case shell::Url::HostKind::Ipv6:
            return std::nullopt;
    }
    std::string bytes;
    std::string_view rest = std::string_view(url.path).substr(1);
    while (true) {
        std::size_t slash = rest.find('/');
        bytes += '/';
        append_decoded(bytes, rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    // No file name holds a NUL byte, and as C text the path would end there
    // and name another file.
    if (bytes.find('\0') != std::string::npos) return std::nullopt;
    // A drive letter at the end ("/x/C:") keeps its root.
    if (bytes.size() > 2) {
        char colon = bytes[bytes.size() - 1];
        if ((colon == ':' || colon == '|') && ascii_letter(bytes[bytes.size() - 2])) bytes += '/';
    }
    return paths::to_text(bytes);
}

void on_document_file_changed(shell::AppHandle& app, const std::string& path) {
    std::string payload;
    json::write_string(payload, path);
    app.emit("document-changed", std::move(payload));
}

void on_state_save(shell::AppHandle& app, const AppError* failure) {
    if (!failure) return app.emit("save-error", "null");
    // The system's words alone ("No space left on device"): the page says
    // what could not be saved.
    const int err = failure->os_error();
    std::string payload;
    json::write_string(payload, err != 0 ? os_error_description(err) : failure->text());
    app.emit("save-error", std::move(payload));
}

void on_run_event(shell::AppHandle& app, shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::Opened) return;
    std::vector<std::string> opened;
    for (const auto& url : event.urls) {
        // Resolved, so that the page opens the file under the path its record and its row have.
        if (auto path = file_url_to_path(url)) opened.push_back(paths::canonical_text(*path));
    }
    if (opened.empty()) return;
    app.state<state::PendingOpenFiles>().append(std::move(opened));
    app.emit("open-file", "null");
}

}  // namespace korvelin::app
