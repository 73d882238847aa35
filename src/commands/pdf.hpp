// The PDF commands: open a document, its page text and links, close it, and
// the hand-over of files the system asked us to open. open_document and the
// page queries start on a task thread, send to the PDF worker and continue on
// the task runtime when the reply arrives, holding no thread while they wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "shell/app.hpp"

namespace korvelin::state {
struct AppState;
struct PendingOpenFiles;
}  // namespace korvelin::state

namespace korvelin::store {
struct FileState;
}

namespace korvelin::pdf {
struct OpenedDocument;
}

namespace korvelin::commands {

// Takes the command's JSON answer or its error; called exactly once, on a
// thread of the task runtime.
using Reply = std::function<void(Result<std::string>)>;

// Opens `path` in the worker, then stamps its lastOpened and saves files.json
// (a failed save is ignored); answers the compact OpenDocumentResponse.
void open_document(shell::AppHandle& app, state::AppState& state, std::string path, Reply reply);

// The page's text runs (or links) as a JSON array.
void get_page_text(shell::AppHandle& app, state::AppState& state, std::uint64_t doc_id, std::uint16_t page_index,
                   Reply reply);
void get_page_links(shell::AppHandle& app, state::AppState& state, std::uint64_t doc_id, std::uint16_t page_index,
                    Reply reply);

// The pages of `doc_id` whose images the view waits for, most wanted first:
// the worker draws those first and leaves the images of other pages of that
// document undrawn. Returns at once; a worker that is gone has nothing to draw.
void set_wanted_pages(state::AppState& state, std::uint64_t doc_id, std::vector<std::uint16_t> pages);

// Sends Close and returns at once; never fails.
void close_document(state::AppState& state, std::uint64_t doc_id);

// The queued paths as a JSON array, oldest first, leaving the queue empty.
std::string take_pending_open_files(state::PendingOpenFiles& pending);

// {"docId":..,"pageCount":..,"pages":[..],"state":{..}}
std::string write_open_document_response(const pdf::OpenedDocument& document, const store::FileState& state);

}  // namespace korvelin::commands
