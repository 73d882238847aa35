// How the window and its web view draw, chosen once at start from what the
// machine has. Over a software rasteriser (no GPU, as under Xvfb or in most
// virtual machines) the GL paths of GTK and WebKit cost seconds of start-up and
// hundreds of MiB for nothing, so they are turned off there; with a GPU the
// toolkits' own defaults stay. A setting the user made in the environment
// always wins over ours. No GTK here: the shell applies the choice.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.hpp"

namespace korvelin::shell {

using EnvLookup = std::function<const char*(const char*)>;

struct RenderingChoice {
    bool software = false;
    // Variables to set before GTK and WebKit start, none of them set already.
    std::vector<std::pair<std::string, std::string>> env;
    // False: the web view paints without accelerated compositing.
    bool web_acceleration = true;
};

// True when a DRM render node a GL driver could use is there: an accessible
// /dev/dri/renderD* whose kernel driver renders (not vgem). Reads only
// directory entries and links, so it costs microseconds.
bool has_render_node(const std::filesystem::path& dev_dri = "/dev/dri",
                     const std::filesystem::path& sys_drm = "/sys/class/drm");

RenderingChoice choose_rendering(const EnvLookup& env, bool render_node);

struct StartEnvironment {
    // As the user gave it, taken before ours were set.
    platform::Environment user;
    RenderingChoice rendering;
};

// Makes the choice from the user's environment and sets its variables in the
// process's. glibc's setenv is not safe while another thread may read the
// environment, so this runs once, before any thread starts, and nothing
// changes the environment afterwards.
StartEnvironment prepare_start_environment(bool render_node);

}  // namespace korvelin::shell
