// Start-up: assembles the window-shell application with everything the
// program registers, builds the configuration on a thread with an 8 MiB
// stack, and runs the event loop for good. Main thread, entered once.
#pragma once

namespace korvelin::app {

[[noreturn]] void run();

}  // namespace korvelin::app
