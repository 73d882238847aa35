// Starting a program detached from this process: its own session, null
// standard streams, never waited for. Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "error/result.hpp"
#include "platform/environment.hpp"

namespace korvelin::platform {

// Starts `program` (an absolute path, not searched for) with `args` after the
// program name and exactly the environment `env`. Returns once the program has been loaded or has failed to
// load; the started program is a grandchild that belongs to no one here.
// Fails with the system error of the first step that failed (EINVAL for a
// text holding a zero byte).
Status spawn_detached(const std::string& program, const std::vector<std::string>& args, const Environment& env);

}  // namespace korvelin::platform
