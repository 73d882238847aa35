#include "pdf/fontconfig.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "pdf/pdfium.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KORVELIN_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVELIN_LSAN 1
#endif
#endif
#ifdef KORVELIN_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace korvelin::pdf {
namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetFree {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct LangSetFree {
    void operator()(FcLangSet* l) const { FcLangSetDestroy(l); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;
using CharSet = std::unique_ptr<FcCharSet, CharSetFree>;
using LangSet = std::unique_ptr<FcLangSet, LangSetFree>;

// What a substitute must hold for text of a character set: a few common
// characters of its script, which fontconfig matches before the family, so
// that a font covering them wins over a same-named one that does not. The
// language only ranks the fonts that cover them (Japanese or Chinese forms).
struct Script {
    int charset;
    const char* lang;
    std::u32string_view sample;
};
constexpr Script kScripts[] = {
    {FXFONT_SHIFTJIS_CHARSET, "ja", U"\u3042\u30a2\u65e5"},         // あ ア 日
    {FXFONT_HANGEUL_CHARSET, "ko", U"\ud55c\uae00"},                // 한 글
    {FXFONT_GB2312_CHARSET, "zh-cn", U"\u56fd\u8fd9\u7684"},        // 国 这 的
    {FXFONT_CHINESEBIG5_CHARSET, "zh-tw", U"\u570b\u9019\u7684"},   // 國 這 的
    {FXFONT_GREEK_CHARSET, "el", U"\u03b1\u03a9"},                  // α Ω
    {FXFONT_VIETNAMESE_CHARSET, "vi", U"\u01a1\u01b0\u1ea1"},       // ơ ư ạ
    {FXFONT_HEBREW_CHARSET, "he", U"\u05d0\u05e9"},                 // א ש
    {FXFONT_ARABIC_CHARSET, "ar", U"\u0627\u0628"},                 // ا ب
    {FXFONT_CYRILLIC_CHARSET, "ru", U"\u0414\u044f"},               // Д я
    {FXFONT_THAI_CHARSET, "th", U"\u0e01\u0e32"},                   // ก า
    {FXFONT_EASTERNEUROPEAN_CHARSET, "pl", U"\u0142\u0151\u010d"},  // ł ő č
};

const Script* script_of(int charset) {
    const auto* it =
        std::find_if(std::begin(kScripts), std::end(kScripts), [&](const Script& s) { return s.charset == charset; });
    return it == std::end(kScripts) ? nullptr : it;
}

// PDFium names the standard fonts by PostScript name ("Times-Roman",
// "Helvetica-BoldOblique"), which fontconfig knows only by family; the
// style travels in the weight and slant.
std::string family_of(const std::string& name) {
    for (std::string_view base : {"Courier", "Helvetica", "Times"}) {
        if (name.starts_with(base) && (name.size() == base.size() || name[base.size()] == '-')) {
            return std::string(base);
        }
    }
    return name;
}

const char* generic_family(int pitch_family) {
    if (pitch_family & FXFONT_FF_FIXEDPITCH) return "monospace";
    if (pitch_family & FXFONT_FF_ROMAN) return "serif";
    return "sans-serif";
}

const FcChar8* fc_text(const char* text) { return reinterpret_cast<const FcChar8*>(text); }

// Family names compared as fontconfig compares them: blanks and ASCII case
// do not count (PDFium drops the blanks of "Times New Roman").
bool same_family(std::string_view a, std::string_view b) {
    auto next = [](std::string_view s, std::size_t& i) {
        while (i < s.size() && s[i] == ' ') ++i;
        return i < s.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++]))) : '\0';
    };
    std::size_t i = 0, j = 0;
    for (;;) {
        const char x = next(a, i), y = next(b, j);
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

bool has_family(FcPattern* font, const std::string& family) {
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        if (same_family(reinterpret_cast<const char*>(value), family)) return true;
    }
    return false;
}

// fontconfig's default configuration, loaded by the first query. Loading
// the system's configuration leaves a pattern (the bitmap-font rejection of
// 70-no-bitmaps.conf) where LeakSanitizer cannot see it, so that one load is
// kept out of its count; a leak of our own still shows.
void load_configuration() {
#ifdef KORVELIN_LSAN
    __lsan::ScopedDisabler not_counted;
#endif
    FcConfigGetCurrent();
}

// What fontconfig matches to the query's style and script, under one
// strongly bound family, or under none (its own default then). Asking for
// fixed pitch puts the configuration's "monospace" ahead of a named
// family's twins, so only the generic query asks it.
Pattern match(const char* family, bool fixed_pitch, const FontQuery& query, FcCharSet* sample,
              const Script* script) {
    Pattern pattern(FcPatternCreate());
    if (!pattern) return nullptr;
    FcPattern* p = pattern.get();
    if (family) FcPatternAddString(p, FC_FAMILY, fc_text(family));
    const int weight = query.weight <= 0 ? 400 : std::min(query.weight, 1000);
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(p, FC_SLANT, query.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (fixed_pitch) FcPatternAddInteger(p, FC_SPACING, FC_MONO);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    if (script) {
        LangSet langs(FcLangSetCreate());
        if (!langs) return nullptr;
        FcLangSetAdd(langs.get(), fc_text(script->lang));
        FcPatternAddCharSet(p, FC_CHARSET, sample);
        FcPatternAddLangSet(p, FC_LANG, langs.get());
    }
    if (!FcConfigSubstitute(nullptr, p, FcMatchPattern)) return nullptr;
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    return Pattern(FcFontMatch(nullptr, p, &result));
}

bool same_face(FcPattern* a, FcPattern* b) {
    FcChar8* file_a = nullptr;
    FcChar8* file_b = nullptr;
    int index_a = 0, index_b = 0;
    if (FcPatternGetString(a, FC_FILE, 0, &file_a) != FcResultMatch ||
        FcPatternGetString(b, FC_FILE, 0, &file_b) != FcResultMatch)
        return false;
    (void)FcPatternGetInteger(a, FC_INDEX, 0, &index_a);
    (void)FcPatternGetInteger(b, FC_INDEX, 0, &index_b);
    return index_a == index_b && std::string_view(reinterpret_cast<const char*>(file_a)) ==
                                     reinterpret_cast<const char*>(file_b);
}

}  // namespace

std::optional<FontFace> match_system_font(const FontQuery& query) {
    load_configuration();
    const std::string family = family_of(query.family);
    const Script* script = script_of(query.charset);

    CharSet sample;
    if (script) {
        sample.reset(FcCharSetCreate());
        if (!sample) return std::nullopt;
        for (char32_t c : script->sample) FcCharSetAddChar(sample.get(), c);
    }

    // The named family is asked alone, as `fc-match` asks it: its metric
    // twins (Liberation Sans for Helvetica) are aliases the configuration
    // appends late, behind any generic family named with it. Where the name
    // finds only fontconfig's default, the generic family of the pitch
    // stands in instead.
    Pattern font;
    if (!family.empty()) {
        font = match(family.c_str(), false, query, sample.get(), script);
        if (font && !has_family(font.get(), family)) {
            const Pattern fallback = match(nullptr, false, query, sample.get(), script);
            if (fallback && same_face(font.get(), fallback.get())) font.reset();
        }
    }
    if (!font) {
        font = match(generic_family(query.pitch_family), (query.pitch_family & FXFONT_FF_FIXEDPITCH) != 0, query,
                     sample.get(), script);
    }
    if (!font) return std::nullopt;

    FcBool scalable = FcFalse;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetBool(font.get(), FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return std::nullopt;
    if (FcPatternGetString(font.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    if (FcPatternGetInteger(font.get(), FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    if (script) {
        FcCharSet* covered = nullptr;
        if (FcPatternGetCharSet(font.get(), FC_CHARSET, 0, &covered) != FcResultMatch ||
            !FcCharSetIsSubset(sample.get(), covered)) {
            return std::nullopt;
        }
    }
    if (query.charset == FXFONT_SYMBOL_CHARSET && !has_family(font.get(), family)) return std::nullopt;
    return FontFace{reinterpret_cast<const char*>(file), index};
}

}  // namespace korvelin::pdf
