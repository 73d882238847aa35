#include "pdf/protocol.hpp"

#include <limits>
#include <string>
#include <utility>

#include "pdf/engine.hpp"
#include "state/app_state.hpp"

namespace korvelin::pdf {

namespace {

constexpr std::string_view kMalformed = "malformed korvelin:// URL";

// An optional "+", then one or more ASCII digits and nothing else, at most
// the field's maximum. Leading zeros are fine.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    // Only one "+" is dropped, so "++5" fails on the second one, and a lone "+" leaves an empty
    // text that fails below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<T>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying that value * 10 + digit stays within max. For uint16, 6553
        // followed by 5 gives 65535, but 6553 followed by 6 fails because (65535 - 6) / 10 is
        // 6552.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<T>(value);
}

bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits off the scheme and the authority, leaving the path and what follows.
std::string_view after_authority(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        // A colon that follows a non-scheme character, as in "/1/2?x=a:b", is left in place rather
        // than taken as the end of a scheme.
        for (std::size_t i = 0; i < colon && scheme; ++i) scheme = is_scheme_char(url[i], i == 0);
        if (scheme) url.remove_prefix(colon + 1);
    }
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        std::size_t end = url.find_first_of("/?#");
        url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    }
    return url;
}

}  // namespace

std::optional<PageUrl> parse_page_url(std::string_view url) {
    std::string_view rest = after_authority(url);
    // The fragment is cut first, so a "?" or "w=" inside it is never read.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

    std::size_t question = rest.find('?');
    std::string_view path = rest.substr(0, question);
    // Without a query there is no width, so the URL fails.
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = rest.substr(question + 1);

    while (path.starts_with('/')) path.remove_prefix(1);
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view page_piece = path.substr(slash + 1);
    // Segments after the page index are ignored: "7/3/extra" gives the page piece "3".
    page_piece = page_piece.substr(0, page_piece.find('/'));

    auto doc_id = parse_number<std::uint64_t>(path.substr(0, slash));
    auto page_index = parse_number<std::uint16_t>(page_piece);
    // A page index over 65535 fails here, as does an empty doc id piece, as in "/ /3" or "//3".
    if (!doc_id || !page_index) return std::nullopt;

    // The first piece that begins with "w=" decides, even when it fails.
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (piece.starts_with("w=")) {
            auto width = parse_number<std::uint32_t>(piece.substr(2));
            if (!width) return std::nullopt;
            return PageUrl{*doc_id, *page_index, *width};
        }
        // The last piece has been checked, so no "w=" was found.
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

shell::SchemeResponse text_response(std::uint16_t status, std::string_view body) {
    shell::SchemeResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body.assign(body.begin(), body.end());
    return response;
}

void send_page_response(const shell::SchemeResponder& responder, Result<std::vector<std::uint8_t>> result) {
    if (!result) {
        responder.respond(text_response(500, result.error().text()));
        return;
    }
    shell::SchemeResponse response;
    response.status = 200;
    response.headers.emplace_back("Content-Type", "image/png");
    // A rendered PNG may be cached for an hour.
    response.headers.emplace_back("Cache-Control", "public, max-age=3600");
    response.body = std::move(*result);
    responder.respond(std::move(response));
}

void request_render(const PdfEngine& engine, std::uint64_t doc_id, std::uint16_t page_index, std::uint32_t width,
                    shell::SchemeResponder responder) {
    // The responder is moved into the reply, so from here on only the callback can answer.
    PdfRequest request(PdfRequest::Render{
        doc_id, page_index, width,
        RenderReply([responder = std::move(responder)](RenderResult result) {
            send_page_response(responder, std::move(result));
        })});
    if (engine.send(std::move(request))) return;
    // The worker is gone and the request came back unsent: answer here, at once.
    std::move(std::get<PdfRequest::Render>(request.value).reply)(worker_not_running());
}

void handle_page_request(shell::AppHandle& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
    std::optional<PageUrl> page = parse_page_url(request.uri);
    if (!page) {
        responder.respond(text_response(400, kMalformed));
        return;
    }
    // The engine comes from the shared AppState, and the responder travels on with the request.
    request_render(app.state<state::AppState>().engine, page->doc_id, page->page_index, page->width,
                   std::move(responder));
}

}  // namespace korvelin::pdf
