// No PDFium in the search folders and none on the loader's path: the worker
// still serves, and every Open answers the load-failure message. Runs in its
// own executable, which has no run path to the staged library.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "pdf/engine.hpp"
#include "pdf/pdfium.hpp"
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

class MissingPdfium : public ::testing::Test {
protected:
    void SetUp() override {
        if (void* found = dlopen("libpdfium.so", RTLD_LAZY | RTLD_LOCAL)) {
            dlclose(found);
            GTEST_SKIP() << "a libpdfium.so is on the system's library path";
        }
    }

    static std::string open_error(const std::vector<std::filesystem::path>& folders) {
        auto spawned = spawn_pdf_worker(folders);
        EXPECT_TRUE(spawned);
        std::string first;
        for (int i = 0; i < 2; ++i) {
            auto [tx, rx] = make_one_shot<OpenResult>();
            EXPECT_TRUE(spawned->engine.send(PdfRequest::Open{test::fixture("text.pdf").string(), std::move(tx)}));
            auto answer = *std::move(rx).wait();
            EXPECT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), AppError::Kind::Pdf);
            if (i == 0) first = answer.error().text();
            EXPECT_EQ(answer.error().text(), first);  // every Open, the same message
        }
        auto [tx, rx] = make_one_shot<TextResult>();
        EXPECT_TRUE(spawned->engine.send(PdfRequest::GetText{1, 0, std::move(tx)}));
        EXPECT_EQ((*std::move(rx).wait()).error().text(), "unknown document 1");
        auto thread = std::move(spawned->thread);
        spawned = AppError::message("");
        thread.join();
        return first;
    }
};

TEST_F(MissingPdfium, EveryOpenAnswersTheLoadFailure) {
    const std::string prefix =
        "PDF error: could not load the pdfium library (searched [\"/nowhere/pdfium\"] and system paths); "
        "run `scripts/setup pdfium` to download it (";
    const std::string text = open_error({"/nowhere/pdfium"});
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // The cause is the loader's own text for the last, bare-name attempt.
    EXPECT_NE(text.find("libpdfium.so"), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')');
    EXPECT_EQ(text.find("PDF error: ", 1), std::string::npos);
}

TEST_F(MissingPdfium, NoResourceFolderGivesAnEmptyList) {
    const std::string text = open_error({});
    EXPECT_EQ(text.rfind("PDF error: could not load the pdfium library (searched [] and system paths); ", 0), 0u)
        << text;
}

TEST(PdfiumLoadFailureMessage, QuotesEveryFolder) {
    const std::string message = pdfium_load_failure_message(
        {"/a/pdfium", "/b \"quoted\"\\x/pdfium", std::string("/c\n\t\x01/pdfium"), std::string("/d\0e", 4)},
        "why");
    EXPECT_EQ(message,
              "could not load the pdfium library (searched [\"/a/pdfium\", \"/b \\\"quoted\\\"\\\\x/pdfium\", "
              "\"/c\\n\\t\\u{1}/pdfium\", \"/d\\0e\"] and system paths); run `scripts/setup pdfium` to download it "
              "(why)");
}

TEST(PdfiumBinding, FolderWithAZeroByteFailsWithoutReachingTheLoader) {
    auto bound = bind_pdfium({std::string("/tmp\0/x", 7)});
    // Either way a folder holding a zero byte must not be cut short at the NUL.
    if (bound) GTEST_SKIP() << "a libpdfium.so is on the system's library path";
    EXPECT_NE(bound.error().payload().find("[\"/tmp\\0/x\"]"), std::string::npos) << bound.error().payload();
}

}  // namespace
}  // namespace korvelin::pdf
