#include "app/start_page.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/library.hpp"
#include "commands/pdf.hpp"
#include "error/app_error.hpp"
#include "json/writer.hpp"
#include "state/app_state.hpp"
#include "state/pending_open_files.hpp"

namespace korvelin::app {

namespace {

std::string settings_only(const std::string& settings) { return "{\"settings\":" + settings + "}"; }

// `body` is the document's "answer" or "error" member, as JSON.
std::string with_document(const std::string& settings, const std::string& path, std::string_view member,
                          const std::string& body) {
    std::string out = "{\"settings\":" + settings + ",\"document\":{\"path\":";
    json::write_string(out, path);
    out += ",\"";
    out += member;
    out += "\":" + body + "}}";
    return out;
}

std::optional<std::uint64_t> doc_id_of(const std::string& answer) {
    auto parsed = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || !parsed.contains("docId") || !parsed["docId"].is_number_unsigned()) return std::nullopt;
    return parsed["docId"].get<std::uint64_t>();
}

}  // namespace

void prepare_page_data(shell::AppHandle& app, shell::PageDataResponder responder) {
    auto* state = app.managed().try_state<state::AppState>();
    auto* pending = app.managed().try_state<state::PendingOpenFiles>();
    // Without them every command of the page fails too; it finds out itself.
    if (!state || !pending) {
        responder.respond([] { return std::string(); });
        return;
    }
    std::string settings = commands::get_settings(*state);
    // The page opens the last file handed over, or else the last one of the
    // previous run when none was.
    std::optional<std::string> handed;
    {
        auto files = pending->files.lock();
        if (!files->empty()) handed = files->back();
    }
    std::optional<std::string> path = handed;
    if (!path) path = state->data.lock()->settings.last_file;
    if (!path) {
        responder.respond([&] { return settings_only(settings); });
        return;
    }
    commands::open_document(
        app, *state, *path,
        [state, pending, responder, settings = std::move(settings), path = *path,
         handed = std::move(handed)](Result<std::string> answer) {
            std::optional<std::uint64_t> doc_id = answer ? doc_id_of(*answer) : std::nullopt;
            bool shown = false;
            responder.respond([&] {
                // A file handed over meanwhile is the page's to take and open.
                if (!pending->take_if_last(handed)) return settings_only(settings);
                shown = true;
                if (answer) return with_document(settings, path, "answer", *answer);
                return with_document(settings, path, "error", error_to_invoke_value(std::move(answer).error()));
            });
            if (!shown && doc_id) commands::close_document(*state, *doc_id);
        });
}

}  // namespace korvelin::app
