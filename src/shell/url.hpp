// A parsed URL as run events carry it: scheme, host and the path as written
// (escapes not decoded, no query or fragment). Plain data; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::shell {

struct Url {
    enum class HostKind { None, Domain, Ipv4, Ipv6 };

    std::string scheme;
    HostKind host_kind = HostKind::None;
    std::string host;  // lower case as the parser gives it; empty for None
    std::string path;  // percent-escapes kept
};

// GLib's URI parser (RFC 3986); nothing when the text is not a URL.
std::optional<Url> parse_url(std::string_view text);

}  // namespace korvelin::shell
