// PDFium's system font info, answered from the system's font configuration:
// for a font that a document names but does not embed, PDFium asks it for a
// substitute (fontconfig.hpp) and reads the substitute's file through it.
// PDFium calls it on the "pdf-worker" thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "pdf/fontconfig.hpp"
#include "pdf/pdfium.hpp"

namespace korvelin::pdf {

// Hands PDFium a font info that PDFium owns from then on (it gives it back
// through Release). Call right after FPDF_InitLibrary. Does nothing when the
// library lacks FPDF_SetSystemFontInfo: PDFium then finds only the fonts it
// can match by name in a few folders, as it does on its own.
void install_system_fonts(const Pdfium& api);

// One face of an installed font file, read the way PDFium asks for it.
class FontFileData {
public:
    // The table PDFium asks for to learn that a face lies in a collection.
    static constexpr std::uint32_t kCollectionTable = 0x74746366;  // 'ttcf'

    // Nothing when the file cannot be read, or holds no such face.
    static std::optional<FontFileData> open(const FontFace& face);

    // The size of `table`, and as much of it as fits copied into `buffer`
    // (which may be null). Table 0 is the face: the whole file, or in a
    // collection everything from the face's table directory on, so that
    // PDFium finds the face by that length. kCollectionTable is the whole
    // collection, and 0 bytes for a single font. Other tables, and a file
    // that can no longer be read, answer 0.
    std::size_t read(std::uint32_t table, std::uint8_t* buffer, std::size_t size) const;

private:
    FontFileData(std::filesystem::path file, std::uint64_t file_size, std::uint64_t face_offset, bool collection)
        : file_(std::move(file)), file_size_(file_size), face_offset_(face_offset), collection_(collection) {}

    std::filesystem::path file_;
    std::uint64_t file_size_;
    std::uint64_t face_offset_;
    bool collection_;
};

}  // namespace korvelin::pdf
