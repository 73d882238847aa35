/*
 * Tests how shell URLs become file paths and how run and menu events reach the page. path_of
 * parses a URL and hands it to file_url_to_path, so the table test checks both steps together. The
 * RunEvents fixture registers a PendingOpenFiles queue in a RecordingApp. open() wraps URLs in one
 * Opened event and take() drains the queue. The tests then compare the queued paths with the
 * events the RecordingApp recorded as emitted.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "paths/canonical.hpp"
#include "paths/text.hpp"
#include "state/pending_open_files.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_app.hpp"

namespace korvelin::app {
namespace {

// Gives nullopt both when the text does not parse as a URL and when file_url_to_path refuses it,
// so the table cannot tell those two apart.
std::optional<std::string> path_of(const char* text) {
    auto url = shell::parse_url(text);
    if (!url) return std::nullopt;
    return file_url_to_path(*url);
}

// One row of the table: a URL and the path it should give, or nullopt when it must give none.
struct UrlCase {
    const char* url;
    std::optional<std::string> path;
};

TEST(FileUrlToPath, ConvertsAsTheTableSays) {
    // The rows cover the host (empty or localhost in any case is accepted, any other name or
    // address refused), percent escapes (malformed ones stay literal, an encoded slash becomes a
    // separator, an encoded NUL refuses the whole URL), and relative or non-file URLs that give no
    // path.
    const UrlCase cases[] = {
        {"file:///Users/reader/My%20Papers/a%C3%A9.pdf", "/Users/reader/My Papers/a\xC3\xA9.pdf"},
        {"file://localhost/tmp/x.pdf", "/tmp/x.pdf"},
        {"file://LOCALHOST/tmp/x.pdf", "/tmp/x.pdf"},
        {"file://fileserver/share/x.pdf", std::nullopt},
        {"file://localhost.example/share/x.pdf", std::nullopt},
        {"file://192.168.1.2/share/x.pdf", std::nullopt},
        {"file://[::1]/share/x.pdf", std::nullopt},
        {"korvelin://localhost/x.pdf", "/x.pdf"},
        {"file:///a/b%2Fc.pdf", "/a/b/c.pdf"},
        {"file:///a/%ZZ.pdf", "/a/%ZZ.pdf"},
        {"file:///a/%4.pdf", "/a/%4.pdf"},
        {"file:///a/x%", "/a/x%"},
        // Bytes that are not UTF-8 keep their value, escaped (paths/text.hpp).
        {"file:///a/%FF.pdf", "/a/\xEE\xBF\xBF.pdf"},
        {"file:///caf%E9/%E9t%C3%A9.pdf", "/caf\xEE\xBF\xA9/\xEE\xBF\xA9t\xC3\xA9.pdf"},
        {"file:///a/b+c.pdf", "/a/b+c.pdf"},
        {"file:///a/b/", "/a/b/"},
        {"file:///a//b", "/a//b"},
        {"file:///x/C:", "/x/C:/"},
        {"file:///x/c|", "/x/c|/"},
        {"file:///C:", "/C:/"},
        {"file:///1:", "/1:"},
        {"mailto:someone@example.com", std::nullopt},
        {"file:relative/x.pdf", std::nullopt},
        {"file:///tmp/a.pdf%00.txt", std::nullopt},
    };
    // Each row is checked on its own and failures print the URL, so one bad row does not hide the
    // others.
    for (const auto& c : cases) {
        EXPECT_EQ(path_of(c.url), c.path) << c.url;
    }
}

class RunEvents : public ::testing::Test {
protected:
    // Registers the queue that on_run_event fills and take() drains; each test's fixture starts
    // with an empty one.
    RunEvents() { app.managed().manage(std::make_unique<state::PendingOpenFiles>()); }

    void open(std::vector<const char*> urls) {
        shell::RunEvent event;
        event.kind = shell::RunEvent::Kind::Opened;
        // Every URL given must parse, since the parse result is used without a check.
        for (const char* u : urls) event.urls.push_back(*shell::parse_url(u));
        on_run_event(app, event);
    }
    std::vector<std::string> take() { return app.state<state::PendingOpenFiles>().take(); }

    testing::RecordingApp app;
};

// Three URLs in one event give a single open-file emission with a null payload; the paths travel
// through the queue, not the payload, in the order given.
TEST_F(RunEvents, QueuesABatchInOrderWithOneEvent) {
    open({"file:///a.pdf", "file:///b.pdf", "file:///c.pdf"});
    EXPECT_EQ(app.count("open-file"), 1u);
    EXPECT_EQ(app.payloads("open-file"), std::vector<std::string>{"null"});
    EXPECT_EQ(take(), (std::vector<std::string>{"/a.pdf", "/b.pdf", "/c.pdf"}));
}

// The queue keeps duplicates, so /a.pdf appears twice; the remote URL is dropped, and each Opened
// event that yields a path emits its own open-file. Once drained, take() returns empty.
TEST_F(RunEvents, KeepsEveryBatchUntilTakenDuplicatesIncluded) {
    open({"file:///a.pdf"});
    open({"file://remote/skipped.pdf", "file:///b.pdf", "file:///a.pdf"});
    EXPECT_EQ(app.count("open-file"), 2u);
    EXPECT_EQ(take(), (std::vector<std::string>{"/a.pdf", "/b.pdf", "/a.pdf"}));
    EXPECT_TRUE(take().empty());
}

// Builds a folder whose name holds a byte that is not UTF-8 and a symlink to it; the temporary
// root is canonicalised first so the expected path holds no links of its own.
TEST_F(RunEvents, QueuesTheCanonicalPathOfAFileReachedThroughALink) {
    test::TempDir tmp;
    const std::string real = paths::canonical_bytes(tmp.path().string());
    ASSERT_EQ(::mkdir((real + "/caf\xE9").c_str(), 0755), 0);
    std::ofstream(real + "/caf\xE9/a.pdf") << "%PDF-1.4\n";
    ASSERT_EQ(::symlink((real + "/caf\xE9").c_str(), (real + "/link").c_str()), 0);
    const std::string linked = "file://" + real + "/link/a.pdf";
    const std::string missing = "file://" + real + "/link/gone%E9.pdf";
    // The linked file is queued under the real folder's path, while the missing one keeps its link
    // path; both expected paths go through paths::to_text, the form in which the queue holds bytes
    // that are not UTF-8.
    open({linked.c_str(), missing.c_str()});
    // A file that cannot be resolved is queued as it was given.
    EXPECT_EQ(take(), (std::vector<std::string>{paths::to_text(real + "/caf\xE9/a.pdf"),
                                                 paths::to_text(real + "/link/gone\xE9.pdf")}));
}

// No URL in the Opened event yields a path, so nothing is emitted; Ready, ExitRequested and Exit
// events carry a parseable file URL, yet queue nothing and emit nothing.
TEST_F(RunEvents, SendsNothingWhenNoUrlGivesAPath) {
    open({"file://remote/x.pdf", "mailto:x@example.com"});
    for (auto kind : {shell::RunEvent::Kind::Ready, shell::RunEvent::Kind::ExitRequested, shell::RunEvent::Kind::Exit}) {
        shell::RunEvent event;
        event.kind = kind;
        event.urls.push_back(*shell::parse_url("file:///ignored.pdf"));
        on_run_event(app, event);
    }
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(take().empty());
}

// Ids must match exactly: wrong case, a trailing space, quit and the empty id give no event, and
// change-library-folder is sent as menu-change-folder.
TEST(MenuEvents, MapItemIdsToEvents) {
    testing::RecordingApp app;
    for (const char* id : {"open-file", "change-library-folder", "Open-File", "open-file ", "quit", ""}) {
        on_menu_event(app, shell::MenuEvent{id});
    }
    EXPECT_EQ(app.events(), (std::vector<testing::RecordedEvent>{{"menu-open-file", "null"},
                                                                  {"menu-change-folder", "null"}}));
}

}  // namespace
}  // namespace korvelin::app
