#include "pdf/system_fonts.hpp"

#include <array>
#include <fstream>
#include <memory>
#include <utility>

namespace korvelin::pdf {
namespace {

std::uint32_t read_be32(const std::array<char, 4>& b) {
    return (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) | static_cast<unsigned char>(b[3]);
}

bool read_at(std::ifstream& in, std::uint64_t position, char* out, std::size_t size) {
    in.seekg(static_cast<std::streamoff>(position));
    in.read(out, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

std::optional<std::uint32_t> read_be32_at(std::ifstream& in, std::uint64_t position) {
    std::array<char, 4> bytes{};
    if (!read_at(in, position, bytes.data(), bytes.size())) return std::nullopt;
    return read_be32(bytes);
}

// The interface record first, so that PDFium's pointer to it is a pointer to
// the whole object.
struct SystemFontInfo final : FPDF_SYSFONTINFO {
    SystemFontInfo();
};

// PDFium gives back what install_system_fonts and map_font handed it.
void release(FPDF_SYSFONTINFO* self) {
    const std::unique_ptr<SystemFontInfo> owned(static_cast<SystemFontInfo*>(self));
}

// PDFium's callbacks must not throw; a substitute that cannot be had is null.
void* map_font(FPDF_SYSFONTINFO*, int weight, FPDF_BOOL italic, int charset, int pitch_family, const char* face,
               FPDF_BOOL*) {
    if (face == nullptr) return nullptr;
    try {
        auto match = match_system_font(FontQuery{face, weight, italic != 0, charset, pitch_family});
        if (!match) return nullptr;
        auto data = FontFileData::open(*match);
        if (!data) return nullptr;
        // PDFium owns the handle until it passes it to delete_font.
        return std::make_unique<FontFileData>(std::move(*data)).release();
    } catch (...) {
        return nullptr;
    }
}

unsigned long get_font_data(FPDF_SYSFONTINFO*, void* font, unsigned int table, unsigned char* buffer,
                            unsigned long size) {
    try {
        return static_cast<const FontFileData*>(font)->read(table, buffer, size);
    } catch (...) {
        return 0;
    }
}

void delete_font(FPDF_SYSFONTINFO*, void* font) {
    const std::unique_ptr<FontFileData> owned(static_cast<FontFileData*>(font));
}

// Only what PDFium needs to substitute: it maps names itself when EnumFonts
// and GetFont are absent, and asks MapFont for the rest.
SystemFontInfo::SystemFontInfo() {
    version = 1;
    Release = release;
    MapFont = map_font;
    GetFontData = get_font_data;
    DeleteFont = delete_font;
}

}  // namespace

std::optional<FontFileData> FontFileData::open(const FontFace& face) {
    std::ifstream in(face.file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end <= 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(end);
    // fontconfig keeps a variable font's named instance in the upper bits.
    const auto index = static_cast<std::uint32_t>(face.index) & 0xFFFF;
    const auto tag = read_be32_at(in, 0);
    if (!tag) return std::nullopt;
    if (*tag != kCollectionTable) {
        if (index != 0) return std::nullopt;
        return FontFileData(face.file, size, 0, false);
    }
    // A collection: its face count, then each face's offset, from byte 8 on.
    const auto faces = read_be32_at(in, 8);
    if (!faces || index >= *faces) return std::nullopt;
    const auto offset = read_be32_at(in, 12 + std::uint64_t{4} * index);
    if (!offset || *offset >= size) return std::nullopt;
    return FontFileData(face.file, size, *offset, true);
}

std::size_t FontFileData::read(std::uint32_t table, std::uint8_t* buffer, std::size_t size) const {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    if (table == 0) {
        start = face_offset_;
        length = file_size_ - face_offset_;
    } else if (table == kCollectionTable && collection_) {
        length = file_size_;
    } else {
        return 0;
    }
    if (buffer != nullptr && size > 0) {
        std::ifstream in(file_, std::ios::binary);
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, size));
        if (!in || !read_at(in, start, reinterpret_cast<char*>(buffer), count)) return 0;
    }
    return static_cast<std::size_t>(length);
}

void install_system_fonts(const Pdfium& api) {
    if (api.FPDF_SetSystemFontInfo == nullptr) return;
    api.FPDF_SetSystemFontInfo(std::make_unique<SystemFontInfo>().release());
}

}  // namespace korvelin::pdf
