/*
 * Tests three parts of the rendering setup. The first is choose_rendering, which uses an
 * environment lookup and whether a usable render node exists to decide on software rendering,
 * WebKit acceleration and the variables to set, without overriding any variable the user set. The
 * second is has_render_node, run against dev and sys trees built in a temporary directory. The
 * third is prepare_start_environment with commands::open_url_with: an opener it launches must see
 * the environment from before the program set its rendering variables.
 */
#include "shell/rendering.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commands/library.hpp"

namespace korvelin::shell {
namespace {

namespace fs = std::filesystem;

// The lambda holds its own copy of the map, so the c_str pointers stay valid while it lives. An
// unset name gives nullptr, which keeps it apart from an empty value, as the empty GSK_RENDERER
// row needs.
EnvLookup env_of(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// From the rows: software rendering follows a missing render node or LIBGL_ALWAYS_SOFTWARE=1, and
// "0" does not count. GSK_RENDERER=cairo is added only when the user set no GSK_RENDERER. Web
// acceleration stays on with a GPU or when the user forced compositing.
TEST(Rendering, SoftwareOnlyTurnsOffTheGlPathsUnlessTheUserChose) {
    struct Case {
        const char* what;
        bool render_node;
        std::map<std::string, std::string> env;
        bool software;
        bool cairo_set;
        bool web_acceleration;
    };
    const Case cases[] = {
        {"a GPU keeps the toolkits' defaults", true, {}, false, false, true},
        {"no render node", false, {}, true, true, false},
        {"Mesa forced to software", true, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true, false},
        {"Mesa's switch off", true, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false, false, true},
        {"the user's GSK renderer stays", false, {{"GSK_RENDERER", "ngl"}}, true, false, false},
        {"an empty GSK_RENDERER is the user's too", false, {{"GSK_RENDERER", ""}}, true, false, false},
        {"compositing forced by the user", false, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, true, true, true},
        {"the user's GDK debugging stays", false, {{"GDK_DEBUG", "events"}}, true, true, false},
    };
    for (const Case& c : cases) {
        RenderingChoice choice = choose_rendering(env_of(c.env), c.render_node);
        EXPECT_EQ(choice.software, c.software) << c.what;
        EXPECT_EQ(choice.web_acceleration, c.web_acceleration) << c.what;
        bool cairo = false, no_gl = false;
        for (const auto& [name, value] : choice.env) {
            // No variable the choice sets may be one the user already set.
            EXPECT_FALSE(c.env.contains(name)) << c.what << ": " << name << " overrides the user's";
            if (name == "GSK_RENDERER" && value == "cairo") cairo = true;
            if (name == "GDK_DEBUG" && value == "gl-disable") no_gl = true;
        }
        EXPECT_EQ(cairo, c.cairo_set) << c.what;
        // GDK_DEBUG=gl-disable is expected exactly when rendering is software and the user has no
        // GDK_DEBUG of their own.
        EXPECT_EQ(no_gl, c.software && !c.env.contains("GDK_DEBUG")) << c.what;
    }
}

TEST(Rendering, RenderNodesCountOnlyWithARenderingDriver) {
    // The pid in the name keeps concurrent runs apart, and remove_all clears anything a crashed
    // earlier run left behind.
    fs::path root = fs::temp_directory_path() / ("korvelin-drm-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path dev = root / "dev", sys = root / "sys";
    fs::create_directories(dev);
    fs::create_directories(root / "drivers" / "vgem");
    fs::create_directories(root / "drivers" / "i915");
    // A dev directory that does not exist answers false rather than failing.
    EXPECT_FALSE(has_render_node(root / "missing", sys));

    std::ofstream(dev / "card0").put('\0');
    EXPECT_FALSE(has_render_node(dev, sys)) << "a display node alone renders nothing";

    std::ofstream(dev / "renderD128").put('\0');
    // The sysfs tree is mirrored here: renderD128/device/driver is a symlink whose target names
    // the driver, in this case vgem.
    fs::create_directories(sys / "renderD128" / "device");
    fs::create_directory_symlink(root / "drivers" / "vgem", sys / "renderD128" / "device" / "driver");
    EXPECT_FALSE(has_render_node(dev, sys)) << "vgem has no GPU behind it";

    std::ofstream(dev / "renderD129").put('\0');
    fs::create_directories(sys / "renderD129" / "device");
    fs::create_directory_symlink(root / "drivers" / "i915", sys / "renderD129" / "device" / "driver");
    // A render node whose driver link points at i915 is the first layout the test expects to
    // count.
    EXPECT_TRUE(has_render_node(dev, sys));
    fs::remove_all(root);
}

// The program sets its rendering variables for itself at start; a link it
// hands on must open in the user's own environment, to the byte.
TEST(Rendering, TheLinkOpenerGetsTheUsersEnvironmentNotOurs) {
    // These are cleared first, so the user's snapshot lacks them and the program's own settings
    // are the only ones present.
    const char* ours[] = {"GSK_RENDERER", "GDK_DEBUG", "LIBGL_ALWAYS_SOFTWARE", "WEBKIT_FORCE_COMPOSITING_MODE"};
    for (const char* name : ours) ::unsetenv(name);
    ::setenv("KORVELIN_USER_SETTING", "kept = as it is", 1);
    const std::vector<std::string> users = platform::Environment::of_this_process().entries();

    StartEnvironment start = prepare_start_environment(false);
    // After the call, the program's own process environment has GSK_RENDERER set to cairo, while
    // start.user must still equal the earlier snapshot.
    ASSERT_STREQ(::getenv("GSK_RENDERER"), "cairo") << "the program's own environment changed";
    EXPECT_EQ(start.user.entries(), users);

    fs::path dir = fs::temp_directory_path() / ("korvelin-env-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path opener = dir / "opener";
    // The kernel keeps what exec was given; the shell adds nothing to it.
    std::ofstream(opener) << "#!/bin/sh\ncat /proc/$$/environ > \"$(dirname \"$0\")/got.tmp\"\n"
                             "mv \"$(dirname \"$0\")/got.tmp\" \"$(dirname \"$0\")/got\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    ASSERT_TRUE(commands::open_url_with("https://example.com/", opener.string(), start.user));
    // Waits up to 500 × 10 ms, that is five seconds, for the opener to finish.
    for (int i = 0; i < 500 && !fs::exists(dir / "got"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir / "got", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> got;
    // /proc environ ends every entry with a NUL. After the last one, at equals all.size(), so no
    // empty trailing entry is added.
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        got.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(got, users);

    // Removes what prepare_start_environment set in this process, so later tests see the
    // environment as before.
    for (const auto& [name, value] : start.rendering.env) ::unsetenv(name.c_str());
    ::unsetenv("KORVELIN_USER_SETTING");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvelin::shell
