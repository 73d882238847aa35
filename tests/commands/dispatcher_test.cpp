// The dispatcher: names matched byte for byte, arguments read by key with the
// type rules, the first bad argument answered before any body runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/harness.hpp"

namespace korvelin::testing {
namespace {

// The text inside a JSON string answer.
std::string text_of(const Answer& answer) {
    // Parses without exceptions, so an answer that is not JSON yields a discarded value; the
    // fallback text then fails any comparison and shows the raw answer.
    auto parsed = nlohmann::json::parse(answer.json, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : "<not a JSON string: " + answer.json + ">";
}

std::string argument_error_prefix(std::string_view command, std::string_view key) {
    // For set_pinned and pinned this gives "invalid args `pinned` for command `set_pinned`: ", and
    // tests match only this prefix, not the reason after it.
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// Names that differ only in case, spacing, a trailing newline or an embedded NUL are not handled
// and get no answer, so the lookup compares the whole byte string.
TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
    Harness h;
    const std::vector<std::string> names = {"Get_settings", "get_settings ", " get_settings", "GET_SETTINGS",
                                            "get_setting",  "",              "open_document\n",
                                            std::string("get_settings\0", 13)};
    for (const std::string& name : names) {
        PendingAnswer pending = h.invoke_async(name);
        EXPECT_FALSE(pending.handled) << name;
        EXPECT_FALSE(pending.answer.ready()) << name;
    }
}

// One row for run_cases; an empty bad_key means the answer must equal expected exactly.
struct Case {
    std::string command;
    std::string args;
    // Either the exact answer, or (when bad_key is set) the argument error naming that key.
    Answer expected;
    std::string bad_key;
};

// Every row runs against the same Harness, so later rows see any state that earlier rows changed;
// SCOPED_TRACE labels each failure with its command and arguments.
void run_cases(Harness& h, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        Answer answer = h.invoke(c.command, c.args);
        if (c.bad_key.empty()) {
            EXPECT_EQ(answer, c.expected);
        } else {
            EXPECT_FALSE(answer.ok);
            // rfind from position 0 is a prefix test: it returns 0 only when the text starts with
            // the prefix.
            EXPECT_EQ(text_of(answer).rfind(argument_error_prefix(c.command, c.bad_key), 0), 0u) << text_of(answer);
        }
    }
}

// Builds a row that expects an argument error naming key, leaving expected empty.
Case bad(std::string command, std::string args, std::string key) { return {command, args, {}, key}; }

TEST(Dispatcher, ArgumentTypes) {
    Harness h;
    const Answer null_answer = ok("null");
    // Integer arguments must be written as JSON integers within range: 65536 fails for a u16,
    // 18446744073709551616 for a u64, and -1 for both, as do 1.0 and 1e0, while f64 arguments
    // accept plain integers such as 1.
    run_cases(h, {
        // Commands without arguments ignore whatever they are given.
        {"get_settings", "{}", ok(R"({"libraryPath":null,"lastFile":null})"), ""},
        {"get_settings", "[1,2]", ok(R"({"libraryPath":null,"lastFile":null})"), ""},
        {"take_pending_open_files", "not json", ok("[]"), ""},

        // string and bool
        bad("set_pinned", R"({"path":"/a.pdf","pinned":"true"})", "pinned"),
        bad("set_pinned", R"({"path":"/a.pdf","pinned":1})", "pinned"),
        bad("set_pinned", R"({"path":"/a.pdf","pinned":null})", "pinned"),
        bad("set_pinned", R"({"pinned":true})", "path"),
        bad("set_pinned", R"({"path":5,"pinned":"x"})", "path"),  // the first failing argument is named
        bad("set_pinned", R"(["/a.pdf",true])", "path"),          // not an object: everything is missing
        {"set_pinned", R"({"path":"/a.pdf","pinned":true,"other":{"x":[1]}})", null_answer, ""},
        bad("set_library_folder", "{}", "path"),
        bad("set_library_folder", R"({"path":null})", "path"),
        bad("open_url", R"({"url":["http://x"]})", "url"),

        // optional string
        {"set_last_file", R"({"path":null})", null_answer, ""},
        {"set_last_file", "{}", null_answer, ""},
        {"set_last_file", "null", null_answer, ""},
        {"set_last_file", R"({"path":"/b.pdf"})", null_answer, ""},
        bad("set_last_file", R"({"path":5})", "path"),

        // u16, f64 and optional f64
        {"save_reading_state", R"({"path":"/a.pdf","page":0,"pageOffset":0.5})", null_answer, ""},
        {"save_reading_state", R"({"path":"/a.pdf","page":65535,"pageOffset":1,"zoom":null})", null_answer, ""},
        {"save_reading_state", R"({"path":"/a.pdf","page":2,"pageOffset":-0.25,"zoom":1.5e0})", null_answer, ""},
        bad("save_reading_state", R"({"path":"/a.pdf","page":65536,"pageOffset":0})", "page"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":-1,"pageOffset":0})", "page"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":1.0,"pageOffset":0})", "page"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":1e0,"pageOffset":0})", "page"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":"1","pageOffset":0})", "page"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":1})", "pageOffset"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":1,"pageOffset":"0"})", "pageOffset"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":1,"pageOffset":0,"zoom":"2"})", "zoom"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":1,"pageOffset":0,"zoom":false})", "zoom"),

        // u64
        {"close_document", R"({"docId":3})", null_answer, ""},
        {"close_document", R"({"docId":0})", null_answer, ""},
        {"close_document", R"({"docId":18446744073709551615})", null_answer, ""},
        bad("close_document", R"({"docId":18446744073709551616})", "docId"),
        bad("close_document", R"({"docId":3.0})", "docId"),
        bad("close_document", R"({"docId":-1})", "docId"),
        bad("close_document", R"({"docId":"3"})", "docId"),
        bad("close_document", "{}", "docId"),

        // list of u16
        {"set_wanted_pages", R"({"docId":3,"pages":[4,3,65535]})", null_answer, ""},
        {"set_wanted_pages", R"({"docId":3,"pages":[]})", null_answer, ""},
        bad("set_wanted_pages", R"({"docId":3,"pages":[4,65536]})", "pages"),
        bad("set_wanted_pages", R"({"docId":3,"pages":[4,-1]})", "pages"),
        bad("set_wanted_pages", R"({"docId":3,"pages":[1.0]})", "pages"),
        bad("set_wanted_pages", R"({"docId":3,"pages":["1"]})", "pages"),
        bad("set_wanted_pages", R"({"docId":3,"pages":4})", "pages"),
        bad("set_wanted_pages", R"({"docId":3})", "pages"),
        bad("set_wanted_pages", R"({"pages":[4]})", "docId"),

        // The task commands read their arguments the same way.
        bad("get_page_text", R"({"docId":3.0,"pageIndex":0})", "docId"),
        bad("get_page_links", R"({"docId":3,"pageIndex":65536})", "pageIndex"),
        bad("get_page_links", R"({"docId":3})", "pageIndex"),
        bad("open_document", R"({"path":false})", "path"),
        // An accepted docId reaches the worker, which does not know it.
        {"get_page_text", R"({"docId":3,"pageIndex":0})", err("unknown document 3"), ""},
        {"get_page_links", R"({"docId":3,"pageIndex":65535})", err("unknown document 3"), ""},
    });
}

// Each save replaces the file's whole record: the later /c.pdf save with a null zoom clears the
// earlier zoom of 2, page 0 is stored as given, pinned stays false and lastOpened stays unset.
TEST(Dispatcher, ReadingStateArgumentsArriveUnchanged) {
    Harness h;
    ASSERT_EQ(h.invoke("save_reading_state", R"({"path":"/a.pdf","page":0,"pageOffset":1,"zoom":2.5})"), ok("null"));
    ASSERT_EQ(h.invoke("save_reading_state", R"({"path":"/b.pdf","page":3,"pageOffset":-0.5})"), ok("null"));
    ASSERT_EQ(h.invoke("save_reading_state", R"({"path":"/c.pdf","page":3,"pageOffset":0.5,"zoom":2})"), ok("null"));
    ASSERT_EQ(h.invoke("save_reading_state", R"({"path":"/c.pdf","page":4,"pageOffset":0.5,"zoom":null})"), ok("null"));
    // The lock is held while the records are checked, as the store requires for every use.
    auto data = h.state().data.lock();
    EXPECT_EQ(data->files.at("/a.pdf"), (store::FileState{false, 0, 1.0, 2.5, std::nullopt}));
    EXPECT_EQ(data->files.at("/b.pdf"), (store::FileState{false, 3, -0.5, std::nullopt, std::nullopt}));
    EXPECT_EQ(data->files.at("/c.pdf"), (store::FileState{false, 4, 0.5, std::nullopt, std::nullopt}));
}

// The save behind a reading position waits for the disk on a task thread:
// here a FIFO stands where the temporary file goes, and opening it to write
// waits for a reader, as a write to a hung drive waits.
TEST(Dispatcher, AReadingStateSaveThatWaitsForTheDiskHoldsUpNoCaller) {
    Harness h(Worker::Gone);
    const fs::path fifo = h.data_dir() / "files.tmp";
    // The FIFO stands where the save writes its temporary file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::mutex mutex;
    std::condition_variable returned;
    std::optional<PendingAnswer> pending;
    // The call runs on its own thread, so a call that waited for the disk shows up as a timeout
    // below instead of hanging the test.
    std::thread caller([&] {
        PendingAnswer p = h.invoke_async("save_reading_state", R"({"path":"/a.pdf","page":7,"pageOffset":0})");
        std::lock_guard lock(mutex);
        pending = std::move(p);
        returned.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // Waits up to ten seconds for invoke_async to return; pending is written and read under
        // the same mutex.
        EXPECT_TRUE(returned.wait_for(lock, std::chrono::seconds(10), [&] { return pending.has_value(); }))
            << "the caller waited for the disk";
    }
    // Lets the save go on; a FIFO cannot be flushed, so it fails, and the
    // page hears why.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char buf[4096];
    // Reading until read returns 0 lets the writer finish and close its end.
    while (::read(reader, buf, sizeof buf) > 0) {
    }
    ::close(reader);
    // The caller must be joined before pending is read outside the mutex.
    caller.join();
    ASSERT_TRUE(pending && pending->handled);
    // Flushing a FIFO fails with EINVAL, and that Io error's text becomes the command's answer.
    EXPECT_EQ(pending->get(), err(AppError::io(EINVAL).text()));
    // The failed save removes its temporary path, while page 7 stays in memory.
    EXPECT_FALSE(fs::exists(fifo));
    EXPECT_EQ(h.state().data.lock()->files.at("/a.pdf").page, 7);
}

// Rejected arguments leave memory untouched and write no file, since the error is answered before
// any command body runs.
TEST(Dispatcher, ArgumentErrorsChangeNothing) {
    Harness h;
    run_cases(h, {
        bad("set_pinned", R"({"path":"/a.pdf","pinned":"true"})", "pinned"),
        bad("save_reading_state", R"({"path":"/a.pdf","page":65536,"pageOffset":0})", "page"),
        bad("set_last_file", R"({"path":7})", "path"),
        bad("set_library_folder", "{}", "path"),
    });
    {
        auto data = h.state().data.lock();
        EXPECT_TRUE(data->files.empty());
        EXPECT_EQ(data->settings, store::Settings{});
    }
    EXPECT_FALSE(fs::exists(h.data_dir() / "files.json"));
    EXPECT_FALSE(fs::exists(h.data_dir() / "settings.json"));
}

TEST(Dispatcher, RawPayloadFailsEveryKeyedArgument) {
    Harness h;
    struct RawCase {
        std::string command;
        std::string key;  // empty: the command reads no key and runs
    };
    for (const RawCase& c : std::vector<RawCase>{
             {"set_last_file", "path"},  // optional arguments too
             {"save_reading_state", "path"},
             {"close_document", "docId"},
             {"get_page_text", "docId"},
             {"open_url", "url"},
             {"get_settings", ""},
         }) {
        SCOPED_TRACE(c.command);
        // The true flag sends the body as a raw payload instead of JSON, so every command that
        // reads a key, even an optional one, fails on its first key, while get_settings reads none
        // and succeeds.
        PendingAnswer pending = h.invoke_async(c.command, R"({"path":"/a.pdf","docId":1,"url":"http://x"})", true);
        ASSERT_TRUE(pending.handled);
        Answer answer = pending.get();
        if (c.key.empty()) {
            EXPECT_TRUE(answer.ok);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(text_of(answer).rfind(argument_error_prefix(c.command, c.key), 0), 0u) << text_of(answer);
        }
    }
    auto data = h.state().data.lock();
    EXPECT_EQ(data->settings, store::Settings{});
}

TEST(Dispatcher, MissingManagedStateIsTheShellsError) {
    // A bare RecordingApp has no state registered, so each command reaches its handler but answers
    // with the shell's state not managed error.
    RecordingApp app;
    for (std::string command : {"get_settings", "take_pending_open_files", "open_document"}) {
        Arrival<Answer> arrival;
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = R"({"path":"/a.pdf"})";
        invocation.app = &app;
        invocation.responder = shell::InvokeResponder(
            [arrival](bool ok, std::string json) mutable { arrival.set({ok, std::move(json)}); });
        // A true result means the name was handled; the answer itself arrives later through the
        // responder into arrival.
        ASSERT_TRUE(app::invoke_handler(std::move(invocation)));
        auto answer = arrival.wait();
        ASSERT_TRUE(answer.has_value()) << command;
        EXPECT_FALSE(answer->ok);
        EXPECT_NE(text_of(*answer).find("state not managed"), std::string::npos) << answer->json;
    }
}

TEST(Dispatcher, TaskCommandReturnsBeforeTheWorkerAnswers) {
    // With Worker::Manual the test serves the worker's queue itself through receiver().
    Harness h(Worker::Manual);
    PendingAnswer pending = h.invoke_async("open_document", R"({"path":"/x.pdf"})");
    ASSERT_TRUE(pending.handled);
    // The request reaches the worker's queue, but nobody serves it yet.
    std::optional<pdf::PdfRequest> request = h.receiver()->receive();
    ASSERT_TRUE(request.has_value());
    ASSERT_TRUE(std::holds_alternative<pdf::PdfRequest::Open>(request->value));
    EXPECT_EQ(std::get<pdf::PdfRequest::Open>(request->value).path, "/x.pdf");
    // The answer is still pending after the request is queued, so open_document returned before
    // any reply.
    EXPECT_FALSE(pending.answer.ready());
    // Sending a PDF error through the request's reply settles the pending answer with that error's
    // text.
    std::move(std::get<pdf::PdfRequest::Open>(request->value).reply).send(AppError::pdf("nope"));
    EXPECT_EQ(pending.get(), err("PDF error: nope"));
}

}  // namespace
}  // namespace korvelin::testing
