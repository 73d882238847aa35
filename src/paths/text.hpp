// How a file-system path travels as text: in settings.json and files.json,
// in commands, events and the page. A path's bytes are not always UTF-8, so
// to_text escapes the bytes that are not, and to_bytes undoes it exactly.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvelin::paths {

// Each byte that is not part of well-formed UTF-8 becomes the private-use
// character U+EF00 + byte (U+EF80..U+EFFF); everything else stays as it is.
// Characters of that range that stand in a real name are escaped byte by
// byte the same way, so no text means two paths.
std::string to_text(std::string_view bytes);

// The path's bytes again. Exact for every text that to_text gives.
std::string to_bytes(std::string_view text);

// Path bytes as a person sees them: U+FFFD for each maximal ill-formed
// subsequence (Unicode's recommended practice, as browsers decode).
std::string lossy_text(std::string_view bytes);

// The same for a path that travels as text: lossy_text(to_bytes(text)).
std::string display_text(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// True when to_text and lossy_text both leave the bytes as they are.
bool is_plain(std::string_view bytes);

}  // namespace korvelin::paths
