#include "pdf/fontconfig.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pdf/pdfium.hpp"
#include "support/temp_dir.hpp"

namespace korvelin::pdf {
namespace {

// The matches are checked against the fonts the reader depends on alone,
// under the system's own rules: another font package on the machine (the
// URW fonts a PostScript viewer brings) names Helvetica's twin itself and
// would hide a match that passes over Liberation.
class DependedOnFonts : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string conf = (dir_ / "fonts.conf").string();
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                               "<fontconfig>\n"
                               "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                               "  <dir>/usr/share/fonts/truetype/liberation2</dir>\n"
                               "  <dir>/usr/share/fonts/truetype/droid</dir>\n"
                               "  <cachedir>"
                            << (dir_ / "cache").string()
                            << "</cachedir>\n"
                               "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                               "</fontconfig>\n";
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    }

private:
    test::TempDir dir_;
};
[[maybe_unused]] ::testing::Environment* const kFonts = ::testing::AddGlobalTestEnvironment(new DependedOnFonts);

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// What the font file itself says about the face, read by fontconfig's own
// scanner rather than through the match.
Pattern scan(const FontFace& face) {
    int count = 0;
    return Pattern(FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(face.file.c_str()), face.index, nullptr, &count));
}

std::string family_of(FcPattern* font) {
    FcChar8* family = nullptr;
    return FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch ? reinterpret_cast<char*>(family) : "";
}

int integer(FcPattern* font, const char* object) {
    int value = -1;
    FcPatternGetInteger(font, object, 0, &value);
    return value;
}

bool covers(FcPattern* font, const std::u32string& text) {
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch) return false;
    for (char32_t c : text) {
        if (!FcCharSetHasChar(chars, c)) return false;
    }
    return true;
}

// The family that fontconfig offers for a plain query in its own syntax,
// such as "Helvetica:bold".
std::string plain_match(const char* query) {
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(query)));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern font(FcFontMatch(nullptr, pattern.get(), &result));
    return font ? family_of(font.get()) : "";
}

TEST(SystemFontMatch, StandardFontsGoToTheFamilyTheirStyleNamesBelongTo) {
    struct Case {
        FontQuery query;
        const char* plain;
        int weight;
        int slant;
    };
    const Case cases[] = {
        {{"Helvetica-Bold", 700, false, FXFONT_ANSI_CHARSET, 0}, "Helvetica:bold", FC_WEIGHT_BOLD, FC_SLANT_ROMAN},
        {{"Times-Italic", 400, true, FXFONT_ANSI_CHARSET, FXFONT_FF_ROMAN},
         "Times:italic",
         FC_WEIGHT_REGULAR,
         FC_SLANT_ITALIC},
        {{"Courier", 400, false, FXFONT_ANSI_CHARSET, FXFONT_FF_FIXEDPITCH},
         "Courier",
         FC_WEIGHT_REGULAR,
         FC_SLANT_ROMAN},
        // Not installed: the generic family of the pitch stands in.
        {{"NoSuchFont", 400, false, FXFONT_ANSI_CHARSET, FXFONT_FF_ROMAN}, "serif", FC_WEIGHT_REGULAR, FC_SLANT_ROMAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.family);
        const auto face = match_system_font(c.query);
        ASSERT_TRUE(face) << "run scripts/setup: it installs the substitute fonts";
        const Pattern font = scan(*face);
        ASSERT_TRUE(font) << face->file;
        EXPECT_EQ(family_of(font.get()), plain_match(c.plain)) << face->file;
        EXPECT_EQ(integer(font.get(), FC_WEIGHT), c.weight) << face->file;
        EXPECT_EQ(integer(font.get(), FC_SLANT), c.slant) << face->file;
    }
    const auto courier = match_system_font({"Courier", 400, false, FXFONT_ANSI_CHARSET, FXFONT_FF_FIXEDPITCH});
    ASSERT_TRUE(courier);
    EXPECT_EQ(integer(scan(*courier).get(), FC_SPACING), FC_MONO);
}

TEST(SystemFontMatch, TheSubstituteHoldsTheScriptOfTheCharacterSet) {
    struct Case {
        int charset;
        const char* family;
        std::u32string text;  // characters beyond those the match itself asks for
    };
    const Case cases[] = {
        {FXFONT_GB2312_CHARSET, "AdobeHeitiStd", U"\u76ee\u5f55\u4e2d\u6587"},  // 目录中文
        {FXFONT_CHINESEBIG5_CHARSET, "MingLiU", U"\u9ad4\u7e41"},               // 體繁
        {FXFONT_SHIFTJIS_CHARSET, "MS-Mincho", U"\u3072\u3089\u30ab\u6f22"},    // ひらカ漢
        {FXFONT_CYRILLIC_CHARSET, "Arial", U"\u0416\u0449\u0401"},              // ЖщЁ
        {FXFONT_GREEK_CHARSET, "Times", U"\u03bb\u03a3"},                       // λΣ
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const auto face = match_system_font({c.family, 400, false, c.charset, 0});
        ASSERT_TRUE(face) << "run scripts/setup: it installs the substitute fonts";
        const Pattern font = scan(*face);
        ASSERT_TRUE(font) << face->file;
        EXPECT_TRUE(covers(font.get(), c.text)) << face->file;
    }
}

TEST(SystemFontMatch, AFontWithoutTheScriptIsNoSubstitute) {
    // Korean: the fonts that scripts/setup installs have no Hangul, so the
    // answer is nothing, unless a Korean font is installed as well.
    const auto korean = match_system_font({"Batang", 400, false, FXFONT_HANGEUL_CHARSET, 0});
    if (korean) {
        EXPECT_TRUE(covers(scan(*korean).get(), U"\ud55c\uad6d\uc5b4")) << korean->file;  // 한국어
    }
    // A symbol font only stands in for itself: another one's symbols would be wrong.
    EXPECT_FALSE(match_system_font({"Wingdings", 400, false, FXFONT_SYMBOL_CHARSET, 0}));
    const auto dejavu = match_system_font({"DejaVuSans", 400, false, FXFONT_SYMBOL_CHARSET, 0});
    ASSERT_TRUE(dejavu) << "run scripts/setup: it installs DejaVu";
    EXPECT_EQ(family_of(scan(*dejavu).get()), "DejaVu Sans");
}

}  // namespace
}  // namespace korvelin::pdf
