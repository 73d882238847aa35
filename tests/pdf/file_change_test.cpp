// Documents whose file changes on disk under the worker, the watch that
// notices it, and the page counts the worker refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "pdf/engine.hpp"
#include "pdf/file_watch.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace korvelin::pdf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

ino_t inode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// Rewrites the file the way `cp` or a LaTeX run does: same inode, truncated, new bytes.
void rewrite_in_place(const fs::path& path, const std::string& bytes) {
    const ino_t before = inode(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    EXPECT_EQ(inode(path), before);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A document of `count` Letter pages in one flat page tree. With
// `content_bytes`, each page has a content stream of that size, all of them
// after the page objects: PDFium reads none of them before it loads a page.
void write_bare_pages(const fs::path& path, int count, std::size_t content_bytes = 0) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < count; ++i) kids += std::to_string(i + 3) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    for (int i = 0; i < count; ++i) {
        const std::string contents = content_bytes == 0 ? "" : " /Contents " + std::to_string(count + 3 + i) + " 0 R";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" + contents + " >>");
    }
    for (int i = 0; i < count && content_bytes > 0; ++i) {
        std::string data = "0 0 1 rg 72 72 100 100 re f\n";
        while (data.size() < content_bytes) data += "% filler of the page's content stream\n";
        object("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char line[24];
    for (std::size_t offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    write_file(path, out);
}

// The paths a handler was told, in order; waits on the condition, not a clock.
class Reports {
public:
    FileChanged handler() {
        return [this](const std::string& path) {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
            cv_.notify_all();
        };
    }
    // The reports once there are `n` of them (or what came within 10 s).
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return paths_.size() >= n; });
        return paths_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> paths_;
};

TEST(FileWatch, ReportsAWatchedFileRewrittenReplacedOrRemovedOnceItIsQuiet) {
    test::TempDir dir;
    const fs::path watched = dir / "draft.pdf";
    const fs::path other = dir / "other.pdf";
    write_file(watched, "one");
    write_file(other, "one");
    Reports reports;
    auto watch = FileWatch::create(200ms, reports.handler());
    ASSERT_TRUE(watch) << watch.error().text();
    (*watch)->watch({watched.string()});

    // A neighbour changes first: had it been reported, it would come first.
    write_file(other, "two");
    // A burst of writes is one report.
    for (int i = 0; i < 5; ++i) rewrite_in_place(watched, std::string(100 + i, 'x'));
    EXPECT_EQ(reports.wait_for(1), std::vector<std::string>{watched.string()});

    // Replaced by a rename, as an editor saves.
    write_file(dir / "draft.tmp", "three");
    fs::rename(dir / "draft.tmp", watched);
    EXPECT_EQ(reports.wait_for(2).size(), 2u);

    fs::remove(watched);
    EXPECT_EQ(reports.wait_for(3).size(), 3u);

    // Watching nothing any more: a file that comes back goes unreported,
    // and a later watched change is the next report.
    (*watch)->watch({other.string()});
    write_file(watched, "four");
    write_file(other, "four");
    EXPECT_EQ(reports.wait_for(4),
              (std::vector<std::string>{watched.string(), watched.string(), watched.string(), other.string()}));
}

TEST(FileWatch, FollowsALinkToTheFileItLeadsTo) {
    test::TempDir dir;
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "paper.pdf", "one");
    fs::create_symlink(dir / "real" / "paper.pdf", dir / "link.pdf");
    Reports reports;
    auto watch = FileWatch::create(200ms, reports.handler());
    ASSERT_TRUE(watch);
    (*watch)->watch({(dir / "link.pdf").string()});
    rewrite_in_place(dir / "real" / "paper.pdf", "two");
    EXPECT_EQ(reports.wait_for(1), std::vector<std::string>{(dir / "link.pdf").string()});
}

TEST(FileWatch, FollowsAFolderMovedAwayOrDeletedAndMadeAnew) {
    struct Case {
        const char* what;
        // Takes `out` (or the folder above it) away and makes `out` anew, empty.
        std::function<void(const fs::path& out)> replace;
        fs::path old_copy;  // relative to the test folder: where the old file is afterwards, if anywhere
    };
    const Case cases[] = {
        {"moved away",
         [](const fs::path& out) {
             fs::rename(out, out.parent_path() / "out.old");
             fs::create_directory(out);
         },
         "build/out.old/doc.pdf"},
        {"deleted",
         [](const fs::path& out) {
             fs::remove_all(out);
             fs::create_directory(out);
         },
         ""},
        {"the folder above moved away",
         [](const fs::path& out) {
             fs::rename(out.parent_path(), out.parent_path().parent_path() / "build.old");
             fs::create_directories(out);
         },
         "build.old/out/doc.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path out = dir / "build" / "out";
        const fs::path doc = out / "doc.pdf";
        fs::create_directories(out);
        fs::create_directory(dir / "side");
        write_file(doc, "three pages");
        write_file(dir / "side" / "other.pdf", "one");
        Reports reports;
        auto watch = FileWatch::create(200ms, reports.handler());
        ASSERT_TRUE(watch);
        (*watch)->watch({doc.string(), (dir / "side" / "other.pdf").string()});

        c.replace(out);
        EXPECT_EQ(reports.wait_for(1), std::vector<std::string>{doc.string()});
        // The new folder is watched: the file that appears in it is the open document.
        write_file(doc, "seven pages");
        ASSERT_EQ(reports.wait_for(2), (std::vector<std::string>{doc.string(), doc.string()}));

        // The old one is not: had its write been reported, it would come
        // before the neighbour's.
        if (!c.old_copy.empty()) rewrite_in_place(dir.path() / c.old_copy, "written after the move");
        write_file(dir / "side" / "other.pdf", "two");
        EXPECT_EQ(reports.wait_for(3),
                  (std::vector<std::string>{doc.string(), doc.string(), (dir / "side" / "other.pdf").string()}));
        rewrite_in_place(doc, "eight pages");
        EXPECT_EQ(reports.wait_for(4).back(), doc.string());
    }
}

TEST(FileWatch, AFileThatIsNoLongerWhatWasReadIsReportedWhenTheWatchIsSet) {
    test::TempDir dir;
    const fs::path same = dir / "same.pdf";
    const fs::path replaced = dir / "replaced.pdf";
    const fs::path appeared = dir / "appeared.pdf";
    write_file(same, "one");
    write_file(replaced, "one");
    const auto same_read = identity_at(same.string());
    const auto replaced_read = identity_at(replaced.string());
    ASSERT_TRUE(same_read && replaced_read);
    // Replaced by a rename after it was read, before the watch is set.
    write_file(dir / "new.tmp", "two, longer");
    fs::rename(dir / "new.tmp", replaced);
    write_file(appeared, "was not there when read");

    Reports reports;
    auto watch = FileWatch::create(200ms, reports.handler());
    ASSERT_TRUE(watch);
    (*watch)->watch_as_read(FileWatch::Expected{{same.string(), same_read},
                                        {replaced.string(), replaced_read},
                                        {appeared.string(), std::nullopt}});
    auto got = reports.wait_for(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{appeared.string(), replaced.string()}));

    // Checked once: setting the watch again with the same expectations
    // reports nothing new (it would come before), the next report is the next change.
    (*watch)->watch_as_read(FileWatch::Expected{{same.string(), same_read},
                                        {replaced.string(), replaced_read},
                                        {appeared.string(), std::nullopt}});
    rewrite_in_place(same, "changed");
    EXPECT_EQ(reports.wait_for(3).at(2), same.string());
}

class ChangingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pdfium_staged()) GTEST_SKIP() << "PDFium is not staged: run scripts/setup pdfium";
        auto spawned = spawn_pdf_worker({test::pdfium_dir()}, reports_.handler());
        ASSERT_TRUE(spawned) << spawned.error().text();
        worker_ = std::move(*spawned);
    }
    void TearDown() override {
        if (!worker_) return;
        auto thread = std::move(worker_->thread);
        worker_.reset();
        thread.join();
    }

    // A worker of its own, that opens files with `opening`.
    void restart(FileOpening opening) {
        TearDown();
        auto spawned = spawn_pdf_worker({test::pdfium_dir()}, reports_.handler(), std::move(opening));
        ASSERT_TRUE(spawned) << spawned.error().text();
        worker_ = std::move(*spawned);
    }

    OpenResult open(const fs::path& path) {
        auto [tx, rx] = make_one_shot<OpenResult>();
        EXPECT_TRUE(worker_->engine.send(PdfRequest::Open{path.string(), std::move(tx)}));
        return *std::move(rx).wait();
    }
    TextResult text(std::uint64_t id, std::uint16_t page) {
        auto [tx, rx] = make_one_shot<TextResult>();
        EXPECT_TRUE(worker_->engine.send(PdfRequest::GetText{id, page, std::move(tx)}));
        return *std::move(rx).wait();
    }
    RenderResult render(std::uint64_t id, std::uint16_t page) {
        auto [tx, rx] = make_one_shot<RenderResult>();
        auto reply = std::make_shared<OneShotSender<RenderResult>>(std::move(tx));
        EXPECT_TRUE(worker_->engine.send(PdfRequest::Render{
            id, page, 300, RenderReply([reply](RenderResult r) { std::move(*reply).send(std::move(r)); })}));
        return *std::move(rx).wait();
    }

    test::TempDir dir_;
    Reports reports_;
    std::optional<PdfWorker> worker_;
};

TEST_F(ChangingFileTest, ADocumentRewrittenInPlaceAnswersTheChangeAndIsReportedThenReadsNew) {
    const fs::path draft = dir_ / "draft.pdf";
    write_bare_pages(draft, 6, 64 * 1024);
    auto first = open(draft);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_EQ(first->page_count, 6u);
    ASSERT_TRUE(render(first->doc_id, 0));

    rewrite_in_place(draft, read_all(test::fixture("text.pdf")));
    // Page 5's content is still in the file, to be read: now it would be another file's bytes.
    auto unread = render(first->doc_id, 4);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().text(), "PDF error: page 4: the file changed on disk while it was read");
    // Once changed, never read again: also not a page PDFium has read before.
    for (std::uint16_t page : {0, 4}) {
        const std::string changed =
            "PDF error: page " + std::to_string(page) + ": the file changed on disk while it was read";
        EXPECT_EQ(text(first->doc_id, page).error().text(), changed);
        EXPECT_EQ(render(first->doc_id, page).error().text(), changed);
    }

    EXPECT_EQ(reports_.wait_for(1), std::vector<std::string>{draft.string()});
    auto again = open(draft);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->page_count, 2u);
    auto runs = text(again->doc_id, 0);
    ASSERT_TRUE(runs) << runs.error().text();
    ASSERT_FALSE(runs->empty());
    EXPECT_EQ((*runs)[0].text, "Hello world");
}

TEST_F(ChangingFileTest, AFileReplacedByARenameKeepsTheOldDocumentWhole) {
    const fs::path draft = dir_ / "draft.pdf";
    fs::copy_file(test::fixture("text.pdf"), draft);
    auto first = open(draft);
    ASSERT_TRUE(first);
    fs::copy_file(test::fixture("many.pdf"), dir_ / "new.pdf");
    fs::rename(dir_ / "new.pdf", draft);
    // The open file is the old one, intact: it still reads as itself.
    auto runs = text(first->doc_id, 0);
    ASSERT_TRUE(runs) << runs.error().text();
    EXPECT_EQ((*runs)[0].text, "Hello world");
    EXPECT_EQ(reports_.wait_for(1), std::vector<std::string>{draft.string()});
    EXPECT_EQ(open(draft)->page_count, 120u);
}

TEST_F(ChangingFileTest, AFileReplacedWhileItIsFirstOpenedIsReported) {
    const fs::path draft = dir_ / "draft.pdf";
    fs::copy_file(test::fixture("text.pdf"), draft);
    FileOpening opening;
    opening.opener = [&](const std::string& bytes) {
        FileOpenResult opened = open_regular_file(bytes);
        // Replaced after the open, before the watch is set: the old file is
        // read whole, and no event will tell.
        fs::copy_file(test::fixture("many.pdf"), dir_ / "new.pdf");
        fs::rename(dir_ / "new.pdf", draft);
        return opened;
    };
    restart(std::move(opening));
    auto first = open(draft);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->page_count, 2u);
    EXPECT_EQ(reports_.wait_for(1), std::vector<std::string>{draft.string()});
}

TEST_F(ChangingFileTest, AFileThatFailedToOpenStaysWatchedUntilItIsWhole) {
    // A download starts as an empty file.
    const fs::path report = dir_ / "report.pdf";
    write_file(report, "");
    EXPECT_EQ(open(report).error().text(),
              "PDF error: failed to open " + report.string() + ": not a PDF file or corrupted");
    rewrite_in_place(report, read_all(test::fixture("text.pdf")));
    EXPECT_EQ(reports_.wait_for(1), std::vector<std::string>{report.string()});
    EXPECT_EQ(open(report)->page_count, 2u);
}

TEST_F(ChangingFileTest, PageCountsOutsideWhatThePageCanShowAreRefused) {
    struct Case {
        int pages;
        std::string cause;  // empty: opens with every page
    };
    const Case cases[] = {
        {0, "the document has no pages"},
        {65535, ""},
        {65536, "the document is too long: it has 65536 pages, and at most 65535 can be shown"},
        {70000, "the document is too long: it has 70000 pages, and at most 65535 can be shown"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir_ / ("pages-" + std::to_string(c.pages) + ".pdf");
        write_bare_pages(path, c.pages);
        auto opened = open(path);
        if (c.cause.empty()) {
            ASSERT_TRUE(opened) << opened.error().text();
            EXPECT_EQ(opened->page_count, c.pages);
            EXPECT_EQ(opened->pages.size(), static_cast<std::size_t>(c.pages));
            EXPECT_TRUE(text(opened->doc_id, static_cast<std::uint16_t>(c.pages - 1)));
        } else {
            ASSERT_FALSE(opened) << c.pages;
            EXPECT_EQ(opened.error().text(), "PDF error: failed to open " + path.string() + ": " + c.cause);
        }
    }
    EXPECT_EQ(open(test::fixture("no-pages.pdf")).error().text(),
              "PDF error: failed to open " + test::fixture("no-pages.pdf").string() + ": the document has no pages");
}

}  // namespace
}  // namespace korvelin::pdf
