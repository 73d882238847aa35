/*
 * Checks FontFileData, which opens a font file at a face index and answers table reads. Table 0
 * gives the face's bytes from its offset to the end, kCollectionTable gives the whole collection
 * file, and other tags give nothing. A read with a null buffer and size 0 returns the length
 * needed, and a shorter buffer gets what fits. The helpers write big-endian headers into a
 * temporary directory and read through a sized buffer.
 */
#include "pdf/system_fonts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvelin::pdf {
namespace {

constexpr std::uint32_t kNameTable = 0x6E616D65;  // 'name'

// Most significant byte first, as font headers store numbers.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::filesystem::path write(const test::TempDir& dir, const char* name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// read returns the length needed, not the length copied, so the result is trimmed to the smaller
// of the two.
std::string read(const FontFileData& data, std::uint32_t table, std::size_t size) {
    std::string out(size, '\0');
    const std::size_t needed = data.read(table, reinterpret_cast<std::uint8_t*>(out.data()), size);
    out.resize(std::min(needed, size));
    return out;
}

TEST(FontFileData, ASingleFontIsTableZeroAndNoCollection) {
    const test::TempDir dir;
    // A plain font answers table 0 with the whole file, has no collection table, and has no face
    // at index 1.
    const std::string bytes = be32(0x00010000) + std::string("single font bytes");
    const auto data = FontFileData::open({write(dir, "one.ttf", bytes), 0});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->read(0, nullptr, 0), bytes.size());
    EXPECT_EQ(read(*data, 0, bytes.size()), bytes);
    EXPECT_EQ(read(*data, 0, 6), bytes.substr(0, 6));  // a short buffer gets what fits
    EXPECT_EQ(data->read(FontFileData::kCollectionTable, nullptr, 0), 0u);
    EXPECT_EQ(data->read(kNameTable, nullptr, 0), 0u);
    EXPECT_FALSE(FontFileData::open({dir / "one.ttf", 1}));
}

// PDFium finds a face of a collection by the length of table 0: the
// collection's length less the face's offset.
TEST(FontFileData, AFaceOfACollectionIsFoundByItsOffset) {
    const test::TempDir dir;
    // Header: the tag, a header word, a face count of 2, then offsets 20 and 40; padding makes
    // face 1 begin exactly at 40.
    std::string bytes = "ttcf" + be32(0x00010000) + be32(2) + be32(20) + be32(40);
    bytes += std::string(40 - bytes.size(), 'a') + std::string(20, 'b');  // face 0 at 20, face 1 at 40
    const auto file = write(dir, "two.ttc", bytes);
    struct Case {
        int index;
        std::size_t offset;
    };
    // Index 0x10001 keeps only its low 16 bits as the face, so it reads face 1 at offset 40.
    for (const Case c : {Case{0, 20}, Case{1, 40}, Case{0x10001, 40}}) {  // upper bits: a named instance
        SCOPED_TRACE(c.index);
        const auto data = FontFileData::open({file, c.index});
        ASSERT_TRUE(data);
        EXPECT_EQ(data->read(FontFileData::kCollectionTable, nullptr, 0), bytes.size());
        EXPECT_EQ(read(*data, FontFileData::kCollectionTable, 16), bytes.substr(0, 16));
        EXPECT_EQ(data->read(0, nullptr, 0), bytes.size() - c.offset);
        EXPECT_EQ(read(*data, 0, 64), bytes.substr(c.offset));
    }
    // Index 2 is past the header's count of 2.
    EXPECT_FALSE(FontFileData::open({file, 2}));
}

TEST(FontFileData, UnreadableFilesAndFacesOutsideTheFileAreNone) {
    const test::TempDir dir;
    EXPECT_FALSE(FontFileData::open({dir / "missing.ttf", 0}));
    EXPECT_FALSE(FontFileData::open({write(dir, "empty.ttf", ""), 0}));
    // short.ttc ends before its face count; beyond.ttc names offset 99, past the end of its 16
    // bytes.
    EXPECT_FALSE(FontFileData::open({write(dir, "short.ttc", "ttcf" + be32(0x00010000)), 0}));
    EXPECT_FALSE(FontFileData::open({write(dir, "beyond.ttc", "ttcf" + be32(0x00010000) + be32(1) + be32(99)), 0}));

    const auto file = write(dir, "gone.ttf", be32(0x00010000) + "data");
    const auto data = FontFileData::open({file, 0});
    ASSERT_TRUE(data);
    // After the file is removed, reads return 0 rather than any bytes seen at open.
    std::filesystem::remove(file);
    std::uint8_t buffer[8];
    EXPECT_EQ(data->read(0, buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace korvelin::pdf
