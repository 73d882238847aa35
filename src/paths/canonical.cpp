#include "paths/canonical.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include "paths/text.hpp"

namespace korvelin::paths {

namespace {
struct Free {
    void operator()(char* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
};

std::optional<std::string> resolve(const std::string& bytes) {
    // A zero byte would cut the path short and resolve another file.
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    const std::unique_ptr<char, Free> resolved(::realpath(bytes.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

std::string canonical_bytes(std::string_view bytes) {
    std::string owned(bytes);
    return resolve(owned).value_or(std::move(owned));
}

std::string canonical_text(std::string_view text) {
    const auto resolved = resolve(to_bytes(text));
    return resolved ? to_text(*resolved) : std::string(text);
}

}  // namespace korvelin::paths
