#include "shell/rendering.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace korvelin::shell {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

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
            EXPECT_FALSE(c.env.contains(name)) << c.what << ": " << name << " overrides the user's";
            if (name == "GSK_RENDERER" && value == "cairo") cairo = true;
            if (name == "GDK_DEBUG" && value == "gl-disable") no_gl = true;
        }
        EXPECT_EQ(cairo, c.cairo_set) << c.what;
        EXPECT_EQ(no_gl, c.software && !c.env.contains("GDK_DEBUG")) << c.what;
    }
}

TEST(Rendering, RenderNodesCountOnlyWithARenderingDriver) {
    fs::path root = fs::temp_directory_path() / ("korvelin-drm-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path dev = root / "dev", sys = root / "sys";
    fs::create_directories(dev);
    fs::create_directories(root / "drivers" / "vgem");
    fs::create_directories(root / "drivers" / "i915");
    EXPECT_FALSE(has_render_node(root / "missing", sys));

    std::ofstream(dev / "card0").put('\0');
    EXPECT_FALSE(has_render_node(dev, sys)) << "a display node alone renders nothing";

    std::ofstream(dev / "renderD128").put('\0');
    fs::create_directories(sys / "renderD128" / "device");
    fs::create_directory_symlink(root / "drivers" / "vgem", sys / "renderD128" / "device" / "driver");
    EXPECT_FALSE(has_render_node(dev, sys)) << "vgem has no GPU behind it";

    std::ofstream(dev / "renderD129").put('\0');
    fs::create_directories(sys / "renderD129" / "device");
    fs::create_directory_symlink(root / "drivers" / "i915", sys / "renderD129" / "device" / "driver");
    EXPECT_TRUE(has_render_node(dev, sys));
    fs::remove_all(root);
}

}  // namespace
}  // namespace korvelin::shell
