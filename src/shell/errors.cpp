/*
 * Builds the shell's error messages as JSON string literals: each text is quoted and escaped
 * through json::write_string, so the caller gets a ready JSON value rather than raw text.
 */
#include <string>

#include "json/writer.hpp"
#include "shell/app.hpp"

namespace korvelin::shell {

namespace {
// Returns the text with its quotes and escapes, not the bare message.
std::string quoted(const std::string& text) {
    std::string out;
    json::write_string(out, text);
    return out;
}
}  // namespace

std::string command_not_found_error(std::string_view command) {
    return quoted("command " + std::string(command) + " not found");
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return quoted("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                  "`: " + std::string(reason));
}

std::string state_not_managed_error(std::string_view type_name) {
    return quoted("state not managed for field `" + std::string(type_name) + "`");
}

}  // namespace korvelin::shell
