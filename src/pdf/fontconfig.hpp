// The system's font configuration (fontconfig), asked for the installed font
// that best stands in for one a document names but does not embed. Knows
// nothing of PDFium beyond its way of describing a font (Windows character
// set, pitch-and-family flags). Uses fontconfig's default configuration,
// loaded on the first query; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvelin::pdf {

// A font as PDFium describes the one it lacks.
struct FontQuery {
    // The family as PDFium names it: "Helvetica-Bold", "AdobeHeitiStd", "TimesNewRoman".
    std::string family;
    int weight = 400;  // 100 to 900: 400 normal, 700 bold
    bool italic = false;
    int charset = 0;       // FXFONT_*_CHARSET: the script the text needs
    int pitch_family = 0;  // FXFONT_FF_* flags: fixed pitch, serif
};

// One face of an installed font file; `index` is the face within a collection.
struct FontFace {
    std::filesystem::path file;
    int index = 0;
};

// The scalable font that fontconfig matches to the query, holding the
// characters of the query's script. Nothing when there is none, and for the
// symbol character set when the match is not the named family itself (a
// different symbol font would draw the wrong symbols).
std::optional<FontFace> match_system_font(const FontQuery& query);

}  // namespace korvelin::pdf
