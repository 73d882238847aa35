/*
 * Checks the shell's configuration pieces: semantic version parsing, the compressed asset table,
 * each page's content security policy, the first page's HTML, launch arguments, file URL parsing
 * and the task thread pool. Assets are looked up by exact path and Brotli-decompressed on demand,
 * and policy_for_page appends a script-src listing the global digests and then the page's own.
 * first_page_html puts the policy meta at the start of the head. It inlines the script and style
 * only when their text cannot end the element early. It carries start data either inline, admitted
 * by its own digest, or through a separately fetched script.
 */
#include "shell/config.hpp"
#include "shell/script_hash.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/task_runtime.hpp"
#include "shell/url.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace korvelin::shell {
namespace {

// Leading zeros, missing or extra parts, non-digits, a leading sign, and empty pre-release or
// build parts are refused.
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

// Compresses at quality 5 into a buffer of the encoder's worst-case size, then shrinks the buffer
// to the size the encoder reports.
std::vector<std::uint8_t> brotli(const std::string& text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// The corrupt entry is the first half of the same stream and must fail to decompress rather than
// return partial text. Lookup is exact, so a prefix of the path finds nothing.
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

// Without an asset table the policy is left untouched. With one, a new script-src lists 'self',
// then the global digests, then the page's own; other pages get only the global ones.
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

// The page as the page's build writes it.
constexpr const char* kBuiltPage =
    R"(<!doctype html><html><head lang="en"><script type="module" crossorigin src="/assets/a.js"></script>)"
    R"(<link rel="stylesheet" crossorigin href="/assets/a.css"></head><body></body></html>)";

// Builds a FirstPage whose asset_text answers from the given map, nullopt for unknown paths, under
// a fixed policy holding one digest.
FirstPage first_page_of(std::map<std::string, std::string, std::less<>> assets) {
    FirstPage page;
    page.policy = "default-src 'self'; script-src 'self' 'sha256-AAA='";
    page.asset_text = [assets = std::move(assets)](std::string_view path) -> std::optional<std::string> {
        auto it = assets.find(path);
        if (it == assets.end()) return std::nullopt;
        return it->second;
    };
    return page;
}

// The fetch tags are replaced by a bare module script and a style, after the policy meta. Text
// such as '<!---->' with no closing tag still inlines.
TEST(FirstPage, InlinesTheScriptAndStylesWithThePolicyFirst) {
    FirstPage page = first_page_of({{"/assets/a.js", "run(1 < 2, '<!---->')"}, {"/assets/a.css", "p{color:red}"}});
    EXPECT_EQ(first_page_html(kBuiltPage, page),
              R"(<!doctype html><html><head lang="en">)"
              R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'sha256-AAA='">)"
              R"(<script type="module">run(1 < 2, '<!---->')</script><style>p{color:red}</style></head><body></body></html>)");

    // Text that could end its element early, or none at all, stays a fetch.
    for (const auto& [js, css] : std::vector<std::pair<std::string, std::string>>{
             {"a('</SCRIPT>')", "x{}</style>"}, {"a('<!--'); b('<Script')", "x{}</Style >"}}) {
        // A closing tag in any case or with trailing spaces, or an opening comment together with
        // an opening script tag, keeps both fetch tags.
        std::string html = first_page_html(kBuiltPage, first_page_of({{"/assets/a.js", js}, {"/assets/a.css", css}}));
        EXPECT_NE(html.find(R"(<script type="module" crossorigin src="/assets/a.js"></script>)"), std::string::npos) << js;
        EXPECT_NE(html.find(R"(<link rel="stylesheet" crossorigin href="/assets/a.css">)"), std::string::npos) << css;
    }
    // With no asset text at all, the fetch tags stay.
    std::string missing = first_page_html(kBuiltPage, first_page_of({}));
    EXPECT_NE(missing.find(R"(src="/assets/a.js")"), std::string::npos);
}

TEST(FirstPage, CarriesTheStartDataOrTheScriptThatBringsIt) {
    const std::string json = R"({"path":"/x/</script><!--a.pdf"})";
    const std::string script = "window.__KORVELIN_START__ = {\"path\":\"/x/\\u003c/script>\\u003c!--a.pdf\"};\n";
    EXPECT_EQ(start_script(json), script);
    EXPECT_EQ(start_script(""), "");

    FirstPage page = first_page_of({});
    page.start_json = json;
    page.start_held = true;
    // Held start data goes inline at the end of the head, and its digest is put first in
    // script-src.
    std::string html = first_page_html("<html><head></head></html>", page);
    // In the page, admitted by its digest, at the head's end.
    EXPECT_EQ(html, "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src " +
                        script_hash_source(script) + " 'self' 'sha256-AAA='\"><script>" + script +
                        "</script></head></html>");

    // With no start data and no head, the meta is placed before the content and a script fetching
    // /korvelin-start.js follows it.
    page.start_json.reset();
    EXPECT_EQ(first_page_html("<p>no head</p>", page),
              R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'sha256-AAA='">)"
              R"(<p>no head</p><script src="/korvelin-start.js"></script>)");

    // No data to carry: nothing added, and a policy without script-src gets one.
    page.policy = R"(default-src 'self'; x-src "a" <b> & c)";
    page.start_json = "";
    EXPECT_EQ(first_page_html("<head></head>", page),
              R"(<head><meta http-equiv="Content-Security-Policy" content="default-src 'self'; x-src &quot;a&quot; &lt;b&gt; &amp; c"></head>)");
    // Even an empty object counts as data, so an inline script is added and a script-src carrying
    // its digest is appended to the policy.
    page.start_json = "{}";
    EXPECT_NE(first_page_html("<head></head>", page).find("c; script-src 'self' 'sha256-"), std::string::npos);
}

// The program name and every dash-prefixed option are dropped. After '--' everything is kept,
// including a later '--', and empty arguments stay.
TEST(LaunchFiles, AreTheArgumentsThatAreNotOptions) {
    using Args = std::vector<std::string>;
    const std::vector<std::pair<Args, Args>> cases = {
        {{"korvelin"}, {}},
        {{"korvelin", "a.pdf", "b c.pdf"}, {"a.pdf", "b c.pdf"}},
        {{"korvelin", "--version", "a.pdf"}, {"a.pdf"}},
        {{"korvelin", "--", "-dash.pdf", "--"}, {"-dash.pdf", "--"}},
        {{"korvelin", ""}, {""}},
    };
    for (const auto& [args, files] : cases) EXPECT_EQ(launch_file_args(args), files) << args.size();
}

// The host is lowercased, the query and fragment are stripped from the path, and percent escapes
// stay encoded.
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

// Each task waits until both tasks are inside, so both counts reach 2 only if the pool runs them
// at once. The 10-second deadlines keep a pool that runs them one after another from hanging the
// test.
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
