// Start-up: assembles the window-shell application with everything the
// program registers, builds the configuration on a thread with an 8 MiB
// stack, and runs the event loop for good. Main thread, entered once.
#pragma once

#include <functional>

#include "shell/config.hpp"

namespace korvelin::app {

[[noreturn]] void run();

using ContextBuilder = std::function<Result<shell::AppContext>(shell::AssetSource)>;

// Runs `build` on a thread with an 8 MiB stack and waits for it. A failure
// writes one line to standard error and ends the process with status 101.
shell::AppContext build_context_on_big_stack(const ContextBuilder& build, shell::AssetSource assets);

}  // namespace korvelin::app
