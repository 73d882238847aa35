// The page's start data: the document the page would open first, opened while
// the web view starts, and handed over only with the files it stands for.
#include "app/start_page.hpp"

#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace korvelin::testing {
namespace {

using nlohmann::json;

// Pairs the responder handed to prepare_page_data with the Arrival it fills.
struct Served {
    shell::PageDataResponder responder;
    Arrival<std::string> data;
};

Served served() {
    Served s;
    // The lambda holds a copy of s.data, so JSON sent through the responder shows up in the
    // returned Served.
    s.responder = shell::PageDataResponder([data = s.data](std::string json) mutable { data.set(std::move(json)); });
    return s;
}

// On timeout this records a failure and returns JSON null.
json data_of(const Served& s) {
    auto text = s.data.wait();
    if (!text) {
        ADD_FAILURE() << "no start data in time";
        return nullptr;
    }
    return json::parse(*text);
}

TEST(StartPage, OpensTheFileThePageWouldOpenFirst) {
    const std::string text = fixture("text.pdf").string();
    const std::string missing = fixture("no-such-file.pdf").string();
    struct Case {
        const char* what;
        std::vector<std::string> handed;
        std::optional<std::string> last_file;
        std::optional<std::string> shown;  // the document's path, none for no document
        bool opens;
    };
    // The cases rank the sources: the last handed file wins over settings.last_file. Without
    // handed files, last_file is opened, and a failed open is reported with its error. With
    // neither, only settings are sent.
    const Case cases[] = {
        {"the last file handed over, not the last file of the run before", {missing, text}, missing, text, true},
        {"the last file when none was handed over", {}, text, text, true},
        {"a last file that is gone, with its error", {}, missing, missing, false},
        {"nothing: the settings alone", {}, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        {
            auto data = h.state().data.lock();
            data->settings.last_file = c.last_file;
            // Where the reader was in it: the page restores exactly this.
            data->files[text] = store::FileState{.pinned = false, .page = 2, .page_offset = 0.375, .zoom = 1.5, .last_opened = std::nullopt};
        }
        h.pending().append(c.handed);
        Served s = served();
        app::prepare_page_data(h.app(), s.responder);
        json data = data_of(s);
        // settings is always present, with libraryPath null and lastFile as set.
        EXPECT_EQ(data["settings"], (json{{"libraryPath", nullptr}, {"lastFile", c.last_file ? json(*c.last_file) : json()}}));
        EXPECT_EQ(data.contains("document"), c.shown.has_value());
        if (c.shown) {
            const json& doc = data["document"];
            EXPECT_EQ(doc["path"], *c.shown);
            // An opened document carries answer; a failed one carries a non-empty error instead.
            EXPECT_EQ(doc.contains("answer"), c.opens);
            if (c.opens) {
                EXPECT_EQ(doc["answer"]["pageCount"], 2);
                const json& at = doc["answer"]["state"];
                EXPECT_EQ(std::tuple(at["page"], at["pageOffset"], at["zoom"]), std::tuple(2, 0.375, 1.5)) << at;
            } else {
                EXPECT_TRUE(doc["error"].is_string() && !doc["error"].get<std::string>().empty()) << doc;
            }
        }
        // What the data stands for is no longer the page's to take.
        EXPECT_TRUE(h.pending().take().empty());
    }
}

// A minimal document the test sends back as the worker's reply to an open.
pdf::OpenedDocument one_page(std::uint64_t doc_id) {
    pdf::OpenedDocument doc;
    doc.doc_id = doc_id;
    doc.page_count = 1;
    doc.pages = {pdf::PageSize{612, 792}};
    return doc;
}

// The open the worker was asked for; the caller answers it.
pdf::PdfRequest::Open take_open(Harness& h) {
    std::optional<pdf::PdfRequest> request = h.receiver()->receive();
    if (!request || !std::holds_alternative<pdf::PdfRequest::Open>(request->value)) {
        ADD_FAILURE() << "no open request";
        std::abort();
    }
    return std::move(std::get<pdf::PdfRequest::Open>(request->value));
}

// The worker's next request must close doc_id.
void expect_closed(Harness& h, std::uint64_t doc_id) {
    std::optional<pdf::PdfRequest> request = h.receiver()->receive();
    ASSERT_TRUE(request && std::holds_alternative<pdf::PdfRequest::Close>(request->value));
    EXPECT_EQ(std::get<pdf::PdfRequest::Close>(request->value).doc_id, doc_id);
}

TEST(StartPage, AFileHandedOverWhileItOpensIsLeftToThePage) {
    Harness h(Worker::Manual);
    h.pending().append({"/x/first.pdf"});
    Served s = served();
    app::prepare_page_data(h.app(), s.responder);
    pdf::PdfRequest::Open open = take_open(h);
    EXPECT_EQ(open.path, "/x/first.pdf");
    // A second file arrives while the first is opening. The data then goes without a document, the
    // opened document 5 is closed, and both files stay pending for the page.
    h.pending().append({"/x/second.pdf"});
    std::move(open.reply).send(one_page(5));
    json data = data_of(s);
    EXPECT_FALSE(data.contains("document")) << data;
    EXPECT_TRUE(data.contains("settings"));
    expect_closed(h, 5);
    EXPECT_EQ(h.pending().take(), (std::vector<std::string>{"/x/first.pdf", "/x/second.pdf"}));
}

TEST(StartPage, WhenTheShellStoppedWaitingNothingIsTakenAndTheDocumentIsClosed) {
    Harness h(Worker::Manual);
    h.pending().append({"/x/first.pdf"});
    Served s = served();
    app::prepare_page_data(h.app(), s.responder);
    pdf::PdfRequest::Open open = take_open(h);
    // expire returns true here, so the responder was still waiting. The reply that arrives
    // afterwards closes document 9, sends no data and leaves the handed file pending.
    EXPECT_TRUE(s.responder.expire());
    std::move(open.reply).send(one_page(9));
    expect_closed(h, 9);
    EXPECT_FALSE(s.data.ready());
    EXPECT_EQ(h.pending().take(), (std::vector<std::string>{"/x/first.pdf"}));
}

}  // namespace
}  // namespace korvelin::testing
