// A copy of a process environment, taken once and never changed, for the
// programs the process starts: they get the user's environment whatever the
// process later set for itself. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvelin::platform {

class Environment {
public:
    Environment() = default;
    // "NAME=value" entries, in order.
    explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

    // This process's environment as it is now. Reading it races with a
    // change on another thread, so it is taken before any thread starts.
    static Environment of_this_process();

    const std::vector<std::string>& entries() const { return entries_; }
    // The value of the first entry named `name`, or null.
    const char* find(std::string_view name) const;

private:
    std::vector<std::string> entries_;
};

}  // namespace korvelin::platform
