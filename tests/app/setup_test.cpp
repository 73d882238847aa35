/*
 * Tests the application's setup hook and its parts: finding and filling the File menu, the fixed
 * application context and its content security policy, the embedded page assets, and setup_app
 * itself. FakeApplication forwards events, managed state and tasks to a RecordingApp, keeps the
 * menu it is given and reports a chosen data folder, so setup_app runs without a real shell.
 * SetupApp gives each test a folder under the system temporary directory that is removed before
 * and after the test.
 */
#include "app/setup.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/context.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"
#include "support/recording_app.hpp"

namespace korvelin::app {
namespace {

namespace fs = std::filesystem;
using shell::MenuItem;

// Flattens one menu level to its labels, showing separators as --- so expected lists can place
// them.
std::vector<std::string> texts(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind == MenuItem::Kind::Separator ? "---" : i.text);
    return out;
}

// Only a submenu whose text is exactly File matches: the plain item, the lowercase name and the
// one with a trailing space are passed over, and of two matches the first is returned.
TEST(FindFileSubmenu, TakesTheFirstSubmenuNamedExactlyFile) {
    std::vector<MenuItem> items{
        *MenuItem::item("x", "File", ""),  // an item, not a submenu
        MenuItem::submenu("file", {}),
        MenuItem::submenu("File ", {}),
        MenuItem::submenu("File", {MenuItem::standard("quit", "first")}),
        MenuItem::submenu("File", {MenuItem::standard("quit", "second")}),
    };
    MenuItem* found = find_file_submenu(items);
    // Compared by address, so the function must return a pointer into the given vector.
    ASSERT_EQ(found, &items[3]);

    std::vector<MenuItem> none{MenuItem::submenu("file", {}), MenuItem::submenu("File ", {})};
    EXPECT_EQ(find_file_submenu(none), nullptr);
}

// With the default menu, the two items go at the front of its existing File submenu, ahead of the
// separator and Close Window, and no top-level entry is added.
TEST(FileMenuItems, GoFirstIntoTheDefaultFileMenu) {
    shell::Menu menu = shell::default_menu("Korvelin");
    ASSERT_TRUE(add_file_menu_items(menu).ok());
    EXPECT_EQ(texts(menu.items), (std::vector<std::string>{"Korvelin", "File", "Edit", "View", "Window", "Help"}));
    const auto& file = menu.items[1].children;
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(texts(file), (std::vector<std::string>{"Open PDF\u2026", "Change Library Folder\u2026", "---",
                                                     "Close Window"}));
    EXPECT_EQ(file[0].id, "open-file");
    EXPECT_EQ(file[0].accelerator, "<Control>o");
    EXPECT_EQ(file[1].id, "change-library-folder");
    EXPECT_EQ(file[1].accelerator, "<Control><Shift>o");
    EXPECT_TRUE(file[0].enabled && file[1].enabled);
    // One character, not three full stops.
    EXPECT_EQ(file[0].text.substr(file[0].text.size() - 3), "\xE2\x80\xA6");
}

// When no submenu is named exactly File, a new one holding the two items and a separator goes at
// index one, pushing the lowercase file menu down and leaving it empty; a menu with no entries
// gets File as its only one.
TEST(FileMenuItems, GoIntoANewFileMenuAtPositionOneWhenNoneMatches) {
    shell::Menu menu;
    menu.items = {MenuItem::submenu("App", {}), MenuItem::submenu("file", {}), MenuItem::submenu("Help", {})};
    ASSERT_TRUE(add_file_menu_items(menu).ok());
    EXPECT_EQ(texts(menu.items), (std::vector<std::string>{"App", "File", "file", "Help"}));
    EXPECT_EQ(texts(menu.items[1].children),
              (std::vector<std::string>{"Open PDF\u2026", "Change Library Folder\u2026", "---"}));
    EXPECT_TRUE(menu.items[2].children.empty());

    shell::Menu empty;
    ASSERT_TRUE(add_file_menu_items(empty).ok());
    EXPECT_EQ(texts(empty.items), std::vector<std::string>{"File"});
}

// Only the first File submenu is filled; the second stays empty.
TEST(FileMenuItems, OnlyTheFirstOfTwoFileMenusGetsThem) {
    shell::Menu menu;
    menu.items = {MenuItem::submenu("App", {}), MenuItem::submenu("File", {}), MenuItem::submenu("File", {})};
    ASSERT_TRUE(add_file_menu_items(menu).ok());
    EXPECT_EQ(menu.items[1].children.size(), 3u);
    EXPECT_TRUE(menu.items[2].children.empty());
}

// The policy as the page is given it, written out whole.
constexpr std::string_view kExpectedPolicy =
    "default-src 'self'; "
    "img-src 'self' korvelin: http://korvelin.localhost https://korvelin.localhost data:; "
    "style-src 'self' 'unsafe-inline'; "
    "connect-src ipc: http://ipc.localhost";

TEST(AppContext, HoldsTheConfiguredValues) {
    // The length of the constant is pinned as well, so any edit to the policy text fails here and
    // in the comparison below.
    EXPECT_EQ(kContentSecurityPolicy.size(), 176u);
    auto context = build_app_context(shell::AssetSource{});
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(context->content_security_policy, kExpectedPolicy);
    ASSERT_EQ(context->windows.size(), 1u);
    const auto& w = context->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Korvelin");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 860));
    EXPECT_EQ(w.min_width, 760);
    EXPECT_EQ(w.min_height, 500);
    EXPECT_EQ(context->package.version.minor, 1u);
    EXPECT_EQ(context->package.identifier, "app.korvelin.reader");
    // The capability allows destroyWindow for the main window but not hide, and nothing at all for
    // any other label.
    EXPECT_TRUE(context->capability.allows("main", "destroyWindow"));
    EXPECT_FALSE(context->capability.allows("main", "hide"));
    EXPECT_FALSE(context->capability.allows("other", "invoke"));
}

// The embedded page comes from web/dist, with the digest of its one script.
TEST(EmbeddedAssets, ServeThePageAndNameItsScriptDigest) {
    // When the web build has not run there is no /index.html asset, and the test is skipped
    // instead of failing.
    shell::AssetSource assets = embedded_assets();
    const shell::Asset* index = assets.find("/index.html");
    if (!index) GTEST_SKIP() << "the page was not built before this build";
    auto html = shell::decompress(*index);
    ASSERT_TRUE(html.ok());
    std::string text(html->begin(), html->end());
    EXPECT_NE(text.find("<script"), std::string::npos);
    // One global digest is expected: 8 characters of 'sha256-, 44 base64 characters for the
    // 32-byte digest and a closing quote make 53. The page's own digest list exists but is empty.
    ASSERT_EQ(assets.global_script_hashes.size(), 1u);
    EXPECT_EQ(assets.global_script_hashes[0].size(), 53u);
    EXPECT_EQ(assets.global_script_hashes[0].rfind("'sha256-", 0), 0u);
    ASSERT_TRUE(assets.page_script_hashes.contains("/index.html"));
    EXPECT_TRUE(assets.page_script_hashes.at("/index.html").empty());

    // The digest is that of the script the page loads, as it is served.
    const auto at = text.find("/assets/index-");
    ASSERT_NE(at, std::string::npos) << text;
    // Takes the script path from the page text up to the next double quote, so it relies on the
    // built page quoting the attribute.
    const std::string script_path = text.substr(at, text.find('"', at) - at);
    ASSERT_TRUE(script_path.ends_with(".js")) << script_path;
    const shell::Asset* script = assets.find(script_path);
    ASSERT_NE(script, nullptr) << script_path;
    auto served = shell::decompress(*script);
    ASSERT_TRUE(served.ok());
    // Hashes the served script bytes with GLib's SHA-256 and base64-encodes the digest into the
    // same quoted sha256 form, so the stored digest can be compared with one computed here.
    guint8 digest[32];
    gsize length = sizeof digest;
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, served->data(), static_cast<gssize>(served->size()));
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    gchar* base64 = g_base64_encode(digest, length);
    const std::string source = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    EXPECT_EQ(assets.global_script_hashes[0], source);

    // And the page is served under the whole policy with that digest.
    auto context = build_app_context(std::move(assets));
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(shell::policy_for_page(*context, "/index.html"),
              std::string(kExpectedPolicy) + "; script-src 'self' " + source);
}

// The hook's view of a running application, over a recording handle.
class FakeApplication final : public shell::Application {
public:
    explicit FakeApplication(fs::path data_dir) : data_dir_(std::move(data_dir)) {}
    void emit(std::string_view event, std::string payload) override { inner.emit(event, std::move(payload)); }
    shell::ManagedState& managed() override { return inner.managed(); }
    shell::TaskRuntime& tasks() override { return inner.tasks(); }
    const platform::Environment& user_environment() const override { return inner.user_environment(); }
    // Builds the shell's default menu with the app name, so setup_app fills the same menu that the
    // earlier test checks.
    Result<shell::Menu> default_menu() override { return shell::default_menu("Korvelin"); }
    // Keeps the last menu set instead of showing it, so tests can inspect it.
    Status set_menu(shell::Menu m) override {
        menu = std::move(m);
        return {};
    }
    // The data folder is whatever the test passes in, while the resource folder always fails;
    // setup_app still succeeds, as the tests show.
    Result<fs::path> app_data_dir() override { return data_dir_; }
    Result<fs::path> resource_dir() override { return AppError::message("no resource folder"); }

    testing::RecordingApp inner;
    std::optional<shell::Menu> menu;

private:
    fs::path data_dir_;
};

class SetupApp : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps separate test processes apart, and remove_all clears anything an
        // earlier run left behind.
        root = fs::temp_directory_path() / ("korvelin-setup-" + std::to_string(::getpid()));
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(SetupApp, CreatesTheDataFolderSetsTheMenuAndRegistersAppStateLast) {
    // The data folder lies three levels below a root that does not exist yet, so setup_app has to
    // create every level.
    fs::path data = root / "deep/down/app.korvelin.reader";
    FakeApplication app(data);
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_empty(data)) << "the hook itself writes no file";
    ASSERT_TRUE(app.menu.has_value());
    EXPECT_EQ(app.menu->items[1].children[0].id, "open-file");
    auto* state = app.managed().try_state<state::AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->data.lock()->data_dir, data);
    // A fresh folder holds no settings and so no library folder, and the watcher slot stays empty.
    EXPECT_FALSE(state->watcher.lock()->has_value());
    // A second registration is refused and the first stays.
    EXPECT_FALSE(app.manage(std::make_unique<state::AppState>(state->engine, store::AppData{})));
    EXPECT_EQ(app.managed().try_state<state::AppState>(), state);
}

TEST_F(SetupApp, StartsWithoutAWatcherWhenTheLibraryFolderIsGone) {
    fs::path data = root / "data";
    fs::create_directories(data);
    // Writes settings naming a folder that does not exist; setup_app keeps the path in settings
    // but starts no watcher for it.
    std::ofstream(data / "settings.json") << "{\"libraryPath\": \"" << (root / "vanished").string()
                                          << "\", \"lastFile\": null}";
    FakeApplication app(data);
    ASSERT_TRUE(setup_app(app).ok());
    auto& state = app.inner.state<state::AppState>();
    EXPECT_EQ(state.data.lock()->settings.library_path, (root / "vanished").string());
    EXPECT_FALSE(state.watcher.lock()->has_value());
}

// A save that fails tells the page why, each time; the first that works
// again says so once.
TEST_F(SetupApp, TellsThePageWhySavesFailAndWhenTheyWorkAgain) {
    fs::path data = root / "data";
    FakeApplication app(data);
    ASSERT_TRUE(setup_app(app).ok());
    auto& state = app.inner.state<state::AppState>();
    // Each save runs under the data lock, as the store requires, and the on_save hook that
    // setup_app installs turns its result into a save-error event.
    const auto save = [&] {
        auto locked = state.data.lock();
        return store::save_files(*locked).ok();
    };
    // Root is not stopped by permissions; a folder in the temporary file's place is.
    fs::create_directory(data / "files.tmp");
    EXPECT_FALSE(save());
    EXPECT_FALSE(save());
    fs::remove(data / "files.tmp");
    EXPECT_TRUE(save());
    EXPECT_TRUE(save());
    const std::string why = "\"" + std::string(std::strerror(EISDIR)) + "\"";
    // Two failures send the EISDIR text twice, the first success after them sends null, and the
    // second success sends nothing, so three payloads arrive.
    EXPECT_EQ(app.inner.payloads("save-error"), (std::vector<std::string>{why, why, "null"}));
}

TEST_F(SetupApp, FailsWhenTheDataFolderCannotBeCreated) {
    fs::create_directories(root);
    std::ofstream(root / "plain-file") << "x";
    // A plain file stands where a folder of the data path must go, so creating the folder fails
    // with an Io error and no AppState is registered.
    FakeApplication app(root / "plain-file" / "app.korvelin.reader");
    Status status = setup_app(app);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(app.managed().try_state<state::AppState>(), nullptr);
}

TEST_F(SetupApp, StopsWithTheSystemsErrorWhenTheWorkerThreadCannotStart) {
    fs::path data = root / "data";
    // The expected line ends with the system's text for EAGAIN, the error the failed thread start
    // reports.
    const std::string expected =
        "korvelin: fatal: failed to spawn pdf worker thread: " + std::string(std::strerror(EAGAIN));
    // The death test runs in a child process, so the default thread attributes changed inside it
    // do not reach other tests.
    EXPECT_DEATH(
        {
            FakeApplication app(data);
            // No thread can get a stack this large, so the worker's start fails.
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, std::size_t{1} << 46);
            pthread_setattr_default_np(&attr);
            (void)setup_app(app);
        },
        "^" + expected + "\n$");
}

}  // namespace
}  // namespace korvelin::app
