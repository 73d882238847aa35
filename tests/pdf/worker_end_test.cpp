// The end of the worker: the documents still open are closed, observed
// through the real PDFium with its closing functions counted and through the
// process's open file descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "pdf/engine.hpp"
#include "pdf/pdfium.hpp"
#include "support/fixtures.hpp"

namespace korvelin::pdf {
namespace {

using test::fixture;

// The real PDFium with its document and form closing counted; the counts and
// the real functions are reached from plain function pointers, so they are
// file-level.
struct CloseCounts {
    std::atomic<int> documents{0};
    std::atomic<int> forms{0};
    void (*close_document)(FPDF_DOCUMENT) = nullptr;
    void (*exit_form)(FPDF_FORMHANDLE) = nullptr;
};
CloseCounts closes;

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(WorkerEnd, ClosesEveryDocumentStillOpen) {
    if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
    auto bound = bind_pdfium({test::pdfium_dir()});
    ASSERT_TRUE(bound) << bound.error().text();
    Pdfium api = *bound;
    closes.close_document = api.FPDF_CloseDocument;
    closes.exit_form = api.FPDFDOC_ExitFormFillEnvironment;
    api.FPDF_CloseDocument = [](FPDF_DOCUMENT d) {
        ++closes.documents;
        closes.close_document(d);
    };
    api.FPDFDOC_ExitFormFillEnvironment = [](FPDF_FORMHANDLE f) {
        ++closes.forms;
        closes.exit_form(f);
    };

    auto [engine, receiver] = make_pdf_channel();
    std::thread worker(serve_pdf_requests, std::move(receiver), Result<Pdfium>(api), FileChanged{}, FileOpening{});
    const int descriptors = open_descriptors();
    auto open = [&](const char* name) {
        auto [tx, rx] = make_one_shot<OpenResult>();
        EXPECT_TRUE(engine.send(PdfRequest::Open{fixture(name).string(), std::move(tx)}));
        auto answer = std::move(rx).wait();
        EXPECT_TRUE(answer && *answer) << name;
    };
    open("text.pdf");
    open("form.pdf");
    open("links.pdf");
    engine.send(PdfRequest::Close{3});
    open("text.pdf");  // answered after the close was served
    EXPECT_EQ(open_descriptors(), descriptors + 3);
    const int documents = closes.documents, forms = closes.forms;
    EXPECT_EQ(documents, 1);

    engine = PdfEngine();  // the last sender: the worker ends
    worker.join();
    EXPECT_EQ(closes.documents - documents, 3) << "documents 1, 2 and 4 closed at the end";
    EXPECT_EQ(closes.forms - forms, 1) << "the form document's environment released";
    EXPECT_EQ(open_descriptors(), descriptors) << "every document's file closed";
}

}  // namespace
}  // namespace korvelin::pdf
