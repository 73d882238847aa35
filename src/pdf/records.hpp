// The worker's answer records (page sizes, text runs, links) and their
// compact JSON forms. Plain values: built on the "pdf-worker" thread, moved
// to whichever thread answers the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace korvelin::pdf {

// Points, unrounded, as PDFium reports them.
struct PageSize {
    float width = 0;
    float height = 0;
};

struct OpenedDocument {
    std::vector<PageSize> pages;
    std::uint64_t doc_id = 0;
    // Always pages.size().
    std::uint16_t page_count = 0;
};

// One run of selectable text; the box is in points on the page as shown,
// origin top left, y down.
struct TextRun {
    std::string text;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    // The way the run reads on the shown page, in degrees clockwise from left
    // to right: 90 reads down, 180 upside down, 270 up.
    int rotation = 0;
};

// One link, its box as a run's; exactly one of `uri` and `page` (0-based) is set.
struct PageLink {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::optional<std::string> uri;
    std::optional<std::uint16_t> page;
};

// {"width":..,"height":..}
void serialize_page_size(const PageSize& size, json::Writer& out);
// {"text":..,"x":..,"y":..,"width":..,"height":..,"rotation":..}
void serialize_text_run(const TextRun& run, json::Writer& out);
// {"x":..,"y":..,"width":..,"height":..,"uri":..|null,"page":..|null}
void serialize_page_link(const PageLink& link, json::Writer& out);

}  // namespace korvelin::pdf
