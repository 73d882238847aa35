// The korvelin:// page scheme: korvelin://<any host>/{docId}/{pageIndex}?w={width}
// becomes a Render request to the PDF worker, answered later with a PNG or an
// error text. The handler runs on the shell's scheme thread and never blocks;
// the answer is given on the worker thread, or at once when the worker is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "pdf/engine.hpp"
#include "shell/app.hpp"

namespace korvelin::pdf {

struct PageUrl {
    std::uint64_t doc_id = 0;
    std::uint16_t page_index = 0;
    std::uint32_t width = 0;
    bool operator==(const PageUrl&) const = default;
};

// Reads only the path and the query; nullopt for anything outside the grammar.
std::optional<PageUrl> parse_page_url(std::string_view url);

// The scheme handler (a shell::SchemeHandler).
void handle_page_request(shell::AppHandle& app, shell::SchemeRequest request, shell::SchemeResponder responder);

// Sends Render with a callback that owns the responder; when the worker is
// gone the responder gets "PDF worker is not running" at once.
void request_render(const PdfEngine& engine, std::uint64_t doc_id, std::uint16_t page_index, std::uint32_t width,
                    shell::SchemeResponder responder);

// 200 with the PNG, or 500 with the error's text.
void send_page_response(const shell::SchemeResponder& responder, Result<std::vector<std::uint8_t>> result);

// One "Content-Type: text/plain" header and the text as the body.
shell::SchemeResponse text_response(std::uint16_t status, std::string_view body);

}  // namespace korvelin::pdf
