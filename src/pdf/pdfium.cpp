/*
 * Binds PDFium from a shared library at run time. Each search folder's library file is tried in
 * order, then the bare file name on the loader's default path, and every required function is
 * resolved by name into one Pdfium table. The first library that resolves them all is kept. Its
 * handle is then leaked so it stays loaded, PDFium is initialised, and only after that are system
 * fonts installed. A failure message quotes the searched folders, escaping quotes, backslashes and
 * control bytes.
 */
#include "pdf/pdfium.hpp"

#include <cstdio>
#include <optional>

#include "pdf/system_fonts.hpp"
#include "platform/dynlib.hpp"

namespace korvelin::pdf {
namespace {

// Keeps the library handle with its table: the table's pointers are valid only while that handle
// keeps the library open.
struct Attempt {
    platform::DynamicLibrary library;
    Pdfium api;
};

// Opens `name` and resolves every function; the library is closed again
// (by the handle going out of scope) when one is missing.
Result<Attempt> try_bind(const std::string& name) {
    auto library = platform::DynamicLibrary::open(name);
    if (!library) return std::move(library).error();
    Attempt attempt{std::move(*library), {}};
#define KORVELIN_PDFIUM_RESOLVE(fn, ret, params)                                   \
    attempt.api.fn = reinterpret_cast<ret(*) params>(attempt.library.symbol(#fn)); \
    if (!attempt.api.fn) return AppError::message(name + " lacks the function " #fn);
    // Any missing required symbol returns at once; the optional list below instead leaves its
    // member null.
    KORVELIN_PDFIUM_FUNCTIONS(KORVELIN_PDFIUM_RESOLVE)
    KORVELIN_PDFIUM_CHAR_FUNCTIONS(KORVELIN_PDFIUM_RESOLVE)
#undef KORVELIN_PDFIUM_RESOLVE
#define KORVELIN_PDFIUM_RESOLVE_OPTIONAL(fn, ret, params) \
    attempt.api.fn = reinterpret_cast<ret(*) params>(attempt.library.symbol(#fn));
    KORVELIN_PDFIUM_OPTIONAL_FUNCTIONS(KORVELIN_PDFIUM_RESOLVE_OPTIONAL)
#undef KORVELIN_PDFIUM_RESOLVE_OPTIONAL
    return attempt;
}

void append_quoted(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

std::string pdfium_load_failure_message(const std::vector<std::filesystem::path>& search_folders,
                                        const std::string& cause) {
    std::string list = "[";
    for (std::size_t i = 0; i < search_folders.size(); ++i) {
        if (i) list += ", ";
        append_quoted(list, search_folders[i].string());
    }
    list += "]";
    return "could not load the pdfium library (searched " + list +
           " and system paths); run `scripts/setup pdfium` to download it (" + cause + ")";
}

Result<Pdfium> bind_pdfium(const std::vector<std::filesystem::path>& search_folders) {
    std::optional<Attempt> bound;
    // Failures from earlier folders are dropped; only the final bare-name attempt's cause reaches
    // the error message.
    for (const auto& folder : search_folders) {
        auto attempt = try_bind((folder / PDFIUM_LIBRARY_FILE).string());
        if (attempt) {
            bound.emplace(std::move(*attempt));
            break;
        }
    }
    if (!bound) {
        auto attempt = try_bind(PDFIUM_LIBRARY_FILE);
        if (!attempt) {
            // An empty loader message is replaced so that the cause in parentheses is never blank.
            const std::string& text = attempt.error().payload();
            return AppError::pdf(pdfium_load_failure_message(
                search_folders, text.empty() ? "the dynamic loader gave no reason" : text));
        }
        bound.emplace(std::move(*attempt));
    }
    // PDFium stays loaded and initialised until the process exits.
    bound->library.leak();
    bound->api.FPDF_InitLibrary();
    // PDFium takes a font info only once the library is initialised.
    install_system_fonts(bound->api);
    return bound->api;
}

}  // namespace korvelin::pdf
