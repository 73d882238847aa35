#include "shell/rendering.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace korvelin::shell {

namespace {

bool truthy(const char* value) {
    if (!value) return false;
    std::string_view v = value;
    return !v.empty() && v != "0" && v != "false";
}

}  // namespace

bool has_render_node(const std::filesystem::path& dev_dri, const std::filesystem::path& sys_drm) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dev_dri, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) != 0) continue;
        if (::access(entry.path().c_str(), R_OK | W_OK) != 0) continue;
        // vgem is a memory-only node for tests and software stacks: no GPU behind it.
        std::error_code link_ec;
        auto driver = std::filesystem::read_symlink(sys_drm / name / "device" / "driver", link_ec);
        if (!link_ec && driver.filename() == "vgem") continue;
        return true;
    }
    return false;
}

RenderingChoice choose_rendering(const EnvLookup& env, bool render_node) {
    RenderingChoice choice;
    // Mesa's own switch to its software rasteriser counts as no GPU.
    choice.software = !render_node || truthy(env("LIBGL_ALWAYS_SOFTWARE"));
    if (!choice.software) return choice;
    auto unless_set = [&](const char* name, const char* value) {
        if (!env(name)) choice.env.emplace_back(name, value);
    };
    // GTK's GL renderer over llvmpipe takes about a second to start and tens
    // of MiB; cairo draws this window (a menu bar and one web view) as well.
    unless_set("GSK_RENDERER", "cairo");
    // GDK on X11 still sets up GL at start to pick its visual, which loads
    // Mesa and LLVM for nothing once cairo draws. WebKit then paints without
    // GL as well and says so once on standard error.
    unless_set("GDK_DEBUG", "gl-disable");
    // Accelerated compositing would composite every page image with GL in the
    // web process, in software; WebKit's own switch to force it stays the user's.
    choice.web_acceleration = truthy(env("WEBKIT_FORCE_COMPOSITING_MODE"));
    return choice;
}

StartEnvironment prepare_start_environment(bool render_node) {
    StartEnvironment start{platform::Environment::of_this_process(), {}};
    start.rendering = choose_rendering([&](const char* name) { return start.user.find(name); }, render_node);
    for (const auto& [name, value] : start.rendering.env) ::setenv(name.c_str(), value.c_str(), 0);
    return start;
}

}  // namespace korvelin::shell
