// Where the tests find the committed PDF fixtures (written by
// tests/fixtures/make_fixtures.py) and the PDFium library staged in the build
// tree. Plain paths; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace korvelin::test {

inline std::filesystem::path fixtures_dir() { return KORVELIN_FIXTURES_DIR; }

// A committed fixture by file name, e.g. fixture("text.pdf").
inline std::filesystem::path fixture(std::string_view name) { return fixtures_dir() / name; }

// The folder that holds the staged libpdfium.so: the search folder of a build tree.
inline std::filesystem::path pdfium_dir() { return KORVELIN_PDFIUM_DIR; }

inline bool pdfium_staged() { return std::filesystem::exists(pdfium_dir() / "libpdfium.so"); }

}  // namespace korvelin::test
