// A search folder whose libpdfium.so lacks PDFium functions is passed over
// for a complete library. The staged PDFium stands in for one on the system
// path: main() restarts the test with its folder on LD_LIBRARY_PATH, which the
// loader reads only at start-up (a run path would not do: the sanitizer's
// dlopen hides the calling executable from the loader).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "pdf/pdfium.hpp"
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

std::string library_of(const void* function) {
    Dl_info info{};
    if (!dladdr(function, &info) || !info.dli_fname) return {};
    return std::filesystem::weakly_canonical(info.dli_fname).string();
}

class PdfiumFallback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
    }
    const std::string staged = std::filesystem::weakly_canonical(test::pdfium_dir() / "libpdfium.so").string();
    const std::filesystem::path incomplete = KORVELIN_INCOMPLETE_PDFIUM_DIR;
};

TEST_F(PdfiumFallback, IncompleteLibraryIsPassedOver) {
    ASSERT_TRUE(std::filesystem::exists(incomplete / "libpdfium.so"));
    for (const auto& folders : {std::vector<std::filesystem::path>{incomplete},
                                std::vector<std::filesystem::path>{incomplete, test::pdfium_dir()},
                                std::vector<std::filesystem::path>{"/nowhere", incomplete}}) {
        auto bound = bind_pdfium(folders);
        ASSERT_TRUE(bound) << bound.error().text();
        EXPECT_EQ(library_of(reinterpret_cast<const void*>(bound->FPDF_GetPageCount)), staged);
        EXPECT_EQ(library_of(reinterpret_cast<const void*>(bound->FPDFText_GetBoundedText)), staged);
    }
}

// The system font substitution is optional: a library without
// FPDF_SetSystemFontInfo is bound all the same, and renders as PDFium does
// on its own.
TEST_F(PdfiumFallback, ALibraryWithoutTheFontInterfaceIsStillBound) {
    const std::filesystem::path without_fonts = KORVELIN_PDFIUM_WITHOUT_FONTS_DIR;
    auto bound = bind_pdfium({without_fonts});
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(library_of(reinterpret_cast<const void*>(bound->FPDF_GetPageCount)),
              std::filesystem::weakly_canonical(without_fonts / "libpdfium.so").string());
    EXPECT_EQ(bound->FPDF_SetSystemFontInfo, nullptr);

    auto staged_bound = bind_pdfium({test::pdfium_dir()});
    ASSERT_TRUE(staged_bound) << staged_bound.error().text();
    EXPECT_EQ(library_of(reinterpret_cast<const void*>(staged_bound->FPDF_SetSystemFontInfo)), staged);
}

}  // namespace
}  // namespace korvelin::pdf

int main(int argc, char** argv) {
    const std::string dir = korvelin::test::pdfium_dir().string();
    const char* current = std::getenv("LD_LIBRARY_PATH");
    if (!current || std::string(current) != dir) {
        setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
