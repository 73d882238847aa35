/*
 * Copies the process's NAME=value strings once, and looks up values by exact name.
 */
#include "platform/environment.hpp"

#include <unistd.h>

namespace korvelin::platform {

Environment Environment::of_this_process() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return Environment(std::move(entries));
}

const char* Environment::find(std::string_view name) const {
    for (const std::string& entry : entries_) {
        // The '=' must follow the name directly, so a search for HOME does not match HOMEPATH=x.
        // The value starts just after the '='.
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0) {
            return entry.c_str() + name.size() + 1;
        }
    }
    return nullptr;
}

}  // namespace korvelin::platform
