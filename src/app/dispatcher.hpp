// The command dispatcher: matches the twelve command names, reads their
// arguments by key, hands them the managed state and answers each invocation
// exactly once. Called by the shell on the main thread; the three commands
// that wait for the PDF worker continue on the shell's task runtime.
#pragma once

#include "shell/app.hpp"

namespace korvelin::app {

// False, with the invocation released unanswered, when the name is unknown.
bool invoke_handler(shell::Invocation invocation);

// The boxed entry the shell registers.
shell::CommandHandler invoke_handler_shim();

}  // namespace korvelin::app
