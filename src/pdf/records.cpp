/*
 * Writes each page record as one JSON object through the writer, with keys in the order the header
 * shows.
 */
#include "pdf/records.hpp"

namespace korvelin::pdf {

void serialize_page_size(const PageSize& size, json::Writer& out) {
    out.begin_object().key("width").f32(size.width).key("height").f32(size.height).end_object();
}

void serialize_text_run(const TextRun& run, json::Writer& out) {
    out.begin_object()
        .key("text").string(run.text)
        .key("x").f32(run.x)
        .key("y").f32(run.y)
        .key("width").f32(run.width)
        .key("height").f32(run.height)
        .key("rotation").u64(static_cast<std::uint64_t>(run.rotation))
        .end_object();
}

void serialize_page_link(const PageLink& link, json::Writer& out) {
    out.begin_object()
        .key("x").f32(link.x)
        .key("y").f32(link.y)
        .key("width").f32(link.width)
        .key("height").f32(link.height);
    // The "uri" and "page" keys are always written and hold null when absent, so every link object
    // carries the same six keys.
    out.key("uri");
    if (link.uri) {
        out.string(*link.uri);
    } else {
        out.null();
    }
    out.key("page");
    if (link.page) {
        out.u64(*link.page);
    } else {
        out.null();
    }
    out.end_object();
}

}  // namespace korvelin::pdf
