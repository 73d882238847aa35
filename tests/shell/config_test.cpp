#include "shell/config.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/task_runtime.hpp"
#include "shell/url.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace korvelin::shell {
namespace {

TEST(SemVer, ParsesReleasesPreReleasesAndBuilds) {
    auto v = parse_semver("0.1.0");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(std::tuple(v->major, v->minor, v->patch), std::tuple(0u, 1u, 0u));
    EXPECT_TRUE(v->pre_release.empty() && v->build.empty());

    auto full = parse_semver("1.22.333-rc.1+abc");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->patch, 333u);
    EXPECT_EQ(full->pre_release, "rc.1");
    EXPECT_EQ(full->build, "abc");

    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3"}) {
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
    }
}

std::vector<std::uint8_t> brotli(const std::string& text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(Assets, FindByPathAndDecompress) {
    std::string page(50000, 'x');
    page += "<html>end</html>";
    auto packed = brotli(page);
    std::vector<std::uint8_t> corrupt(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    const Asset entries[] = {{"/index.html", packed.data(), packed.size()}, {"/bad.js", corrupt.data(), corrupt.size()}};
    AssetSource source;
    source.entries = entries;

    ASSERT_NE(source.find("/index.html"), nullptr);
    EXPECT_EQ(source.find("/index.htm"), nullptr);
    auto body = decompress(*source.find("/index.html"));
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(std::string(body->begin(), body->end()), page);
    EXPECT_FALSE(decompress(*source.find("/bad.js")).ok());
}

TEST(Policy, AddsTheScriptDigestsForPages) {
    AppContext context;
    context.content_security_policy = "default-src 'self'; img-src 'self'";
    EXPECT_EQ(policy_for_page(context, "/index.html"), "default-src 'self'; img-src 'self'");
    context.assets = std::make_unique<AssetSource>();
    context.assets->global_script_hashes = {"'sha256-AAA='"};
    context.assets->page_script_hashes["/index.html"] = {"'sha256-BBB='"};
    EXPECT_EQ(policy_for_page(context, "/index.html"),
              "default-src 'self'; img-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
    EXPECT_EQ(policy_for_page(context, "/other.html"),
              "default-src 'self'; img-src 'self'; script-src 'self' 'sha256-AAA='");
}

TEST(FirstPage, CarriesThePolicyFirstAndTheStartScriptLast) {
    const std::string policy = R"(default-src 'self'; x-src "a" <b> & c)";
    const std::string meta =
        R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'; x-src &quot;a&quot; &lt;b&gt; &amp; c">)";
    const std::string page =
        R"(<!doctype html><html><head lang="en"><script type="module" src="/a.js"></script></head><body></body></html>)";
    EXPECT_EQ(first_page_html(page, policy, true),
              R"(<!doctype html><html><head lang="en">)" + meta +
                  R"(<script type="module" src="/a.js"></script><script src="/korvelin-start.js"></script></head><body></body></html>)");
    EXPECT_EQ(first_page_html(page, policy, false),
              R"(<!doctype html><html><head lang="en">)" + meta + R"(<script type="module" src="/a.js"></script></head><body></body></html>)");
    EXPECT_EQ(first_page_html("<p>no head</p>", "p", true),
              R"(<meta http-equiv="Content-Security-Policy" content="p"><p>no head</p><script src="/korvelin-start.js"></script>)");
}

TEST(FirstPage, StartScriptSetsTheDataAndNothingWithout) {
    EXPECT_EQ(start_script(R"({"path":"/x/</script><!--a.pdf"})"),
              "window.__KORVELIN_START__ = {\"path\":\"/x/\\u003c/script>\\u003c!--a.pdf\"};\n");
    EXPECT_EQ(start_script(""), "");
}

TEST(ParseUrl, TellsHostKindsApart) {
    auto none = parse_url("file:///tmp/a%20b.pdf");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->host_kind, Url::HostKind::None);
    EXPECT_EQ(none->path, "/tmp/a%20b.pdf");
    auto domain = parse_url("file://LocalHost/x?q=1#f");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->host_kind, Url::HostKind::Domain);
    EXPECT_EQ(domain->host, "localhost");
    EXPECT_EQ(domain->path, "/x");
    EXPECT_EQ(parse_url("file://10.0.0.1/x")->host_kind, Url::HostKind::Ipv4);
    EXPECT_EQ(parse_url("file://[fe80::1]/x")->host_kind, Url::HostKind::Ipv6);
    EXPECT_FALSE(parse_url("no scheme here").has_value());
}

TEST(ThreadPool, RunsTasksConcurrently) {
    ThreadPool pool(2);
    std::atomic<int> inside{0}, both{0}, done{0};
    for (int i = 0; i < 2; ++i) {
        pool.spawn([&] {
            inside++;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (inside.load() == 2) both++;
            done++;
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(both.load(), 2);
}

}  // namespace
}  // namespace korvelin::shell
