// open_url: which links are handed on, and how the opener is started.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/library.hpp"

namespace korvelin::commands {
namespace {

namespace fs = std::filesystem;

TEST(OpenUrl, PrefixTest) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"http://example.com", true},
        {"https://example.com/a?b=1", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"MAILTO:someone@example.com", true},
        {"MailTo:x", true},
        {"mailto:", true},        // exactly the seven bytes
        {"http://", true},
        {"https:/", false},       // seven bytes, but only "https:/"
        {"ftp://example.com", false},
        {"file:///etc/passwd", false},
        {"mailto", false},        // shorter than seven bytes
        {"", false},
        {" http://example.com", false},
        {"javascript:alert(1)", false},
        {"http:/x", false},
        {"\xC4\xB0http://", false},  // only A to Z are folded
    };
    for (const Case& c : cases) {
        // Streaming c.url names the failing row in the test output.
        EXPECT_EQ(is_openable_url(c.url), c.accepted) << c.url;
    }
}

TEST(OpenUrl, RefusedLinkNamesTheTextAsReceived) {
    for (std::string url : {"ftp://x", " https://example.com", "file:///tmp/a b", "short"}) {
        // The opener path names nothing. If the link were handed on, the answer would read "failed
        // to open …". The expected refusal text therefore also shows that refusal comes before any
        // start.
        Status status = open_url_with(url, "/nonexistent/opener-must-not-run", {});
        ASSERT_FALSE(status) << url;
        EXPECT_EQ(status.error().text(), "refusing to open link: " + url);
    }
}

// Each test gets its own new directory under /tmp. The recording script, its record, and the
// release and finished marker files all live there and are removed together in TearDown.
class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/korvelin-opener-XXXXXX";
        // mkdtemp replaces the XXXXXX in templ with the name it created, so dir_ is read from the
        // array after the call.
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // This is the error_code overload, so a failed removal in teardown is swallowed instead of
        // thrown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A stand-in opener that records its arguments, its parent, its session
    // and its standard streams, then waits until the test releases it.
    std::string write_recording_opener() {
        // The script writes record.tmp and then renames it to record, so wait_for never sees a
        // half-written file. In /proc/$$/stat, field 4 is the parent pid and field 6 the session
        // id. readlink on fds 0–2 shows where the standard streams point.
        fs::path script = dir_ / "opener";
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "d=\"$(dirname \"$0\")\"\n"
               "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
               "{\n"
               "  echo \"argc=$#\"\n"
               "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
               "  echo \"pid=$$\"\n"
               "  echo \"ppid=$(awk '{print $4}' /proc/$$/stat)\"\n"
               "  echo \"sid=$(awk '{print $6}' /proc/$$/stat)\"\n"
               "  echo \"stdin=$in\"\n"
               "  echo \"stdout=$out\"\n"
               "  echo \"stderr=$err\"\n"
               "} > \"$d/record.tmp\"\n"
               "mv \"$d/record.tmp\" \"$d/record\"\n"
               "while [ ! -e \"$d/release\" ]; do sleep 0.02; done\n"
               "touch \"$d/finished\"\n";
        out.close();
        // owner_all gives the owner read, write and execute, which exec needs to run the script
        // through its #! line.
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    // Polls every 10 ms for up to 10 seconds and returns false on timeout, so the caller picks
    // ASSERT or EXPECT.
    bool wait_for(const fs::path& path) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Each line is split at its first '=' only, so a value holding '=' (the url's "c=\"1\"") stays
    // whole. The multimap keeps repeated keys, such as several arg= lines.
    std::multimap<std::string, std::string> read_record() {
        std::ifstream in(dir_ / "record");
        std::multimap<std::string, std::string> fields;
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        return fields;
    }

    fs::path dir_;
};

TEST_F(OpenerTest, StartsTheOpenerDetachedWithTheUrlAlone) {
    std::string opener = write_recording_opener();
    // The URL holds a space, both quote kinds, '&' and a trailing " --x". Any word splitting or
    // option parsing on the way would change argc or the arg.
    const std::string url = "HTTPS://example.com/a b?c=\"1\"&d='2' --x";

    ASSERT_TRUE(open_url_with(url, opener, platform::Environment::of_this_process()));
    // The command answered while the opener is still running: it never waits for it.
    ASSERT_TRUE(wait_for(dir_ / "record"));
    // finished appears only after release is written. Its absence once record exists shows
    // open_url_with returned while the opener still ran.
    EXPECT_FALSE(fs::exists(dir_ / "finished"));

    auto fields = read_record();
    EXPECT_EQ(fields.find("argc")->second, "1");
    EXPECT_EQ(fields.find("arg")->second, url);
    const std::string pid = fields.find("pid")->second;
    EXPECT_NE(fields.find("ppid")->second, std::to_string(::getpid()));
    // A process's session id equals its own pid only when it leads that session.
    EXPECT_EQ(fields.find("sid")->second, pid) << "the opener leads its own session";
    EXPECT_EQ(fields.find("stdin")->second, "/dev/null");
    EXPECT_EQ(fields.find("stdout")->second, "/dev/null");
    EXPECT_EQ(fields.find("stderr")->second, "/dev/null");

    // Writing release lets the script leave its loop and touch finished, so it ends before
    // TearDown removes its directory.
    std::ofstream(dir_ / "release").put('\n');
    EXPECT_TRUE(wait_for(dir_ / "finished"));
}

TEST_F(OpenerTest, StartFailureNamesTheUrlAndTheSystemError) {
    struct Case {
        std::string opener;
        int errnum;
    };
    fs::path not_executable = dir_ / "plain";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    // Read and write only, without execute, so starting the file fails with EACCES even though it
    // exists and has a #! line.
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<Case> cases = {
        {(dir_ / "missing").string(), ENOENT},
        {not_executable.string(), EACCES},
    };
    for (const Case& c : cases) {
        Status status = open_url_with("mailto:a@b.c", c.opener, {});
        ASSERT_FALSE(status) << c.opener;
        EXPECT_EQ(status.error().kind(), AppError::Kind::Message);
        // The expected text joins the URL with AppError::io's text for the errno the start gave.
        EXPECT_EQ(status.error().text(), "failed to open mailto:a@b.c: " + AppError::io(c.errnum).text());
    }
}

TEST_F(OpenerTest, ZeroByteIsNotCutShort) {
    std::string opener = write_recording_opener();
    const std::string url("https://a.example/\0b", 20);
    Status status = open_url_with(url, opener, platform::Environment::of_this_process());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "failed to open " + url + ": " + AppError::io(EINVAL).text());
    // The missing record shows the opener was never started.
    EXPECT_FALSE(fs::exists(dir_ / "record"));
}

}  // namespace
}  // namespace korvelin::commands
