/*
 * Wraps GLib's g_uri_parse and copies scheme, host and path into a Url. A unique_ptr with an unref
 * deleter owns the GUri, so every return path releases it.
 */
#include "shell/url.hpp"

#include <glib.h>

#include <memory>

namespace korvelin::shell {

namespace {
struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    // g_uri_parse needs a NUL-terminated string, which a string_view does not promise.
    std::string owned(text);
    // Relaxed: a stray "%" stays literal, as in a browser's URL parser.
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr));
    if (!uri) return std::nullopt;
    Url url;
    url.scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    // An absent or empty host leaves host_kind at None and host empty.
    if (host && host[0] != '\0') {
        url.host = host;
        if (g_hostname_is_ip_address(host)) {
            // IP literals keep their case; a colon can only be in an IPv6 literal.
            url.host_kind = url.host.find(':') != std::string::npos ? Url::HostKind::Ipv6 : Url::HostKind::Ipv4;
        } else {
            url.host_kind = Url::HostKind::Domain;
            // Domains are lower-cased in ASCII only.
            gchar* folded = g_ascii_strdown(host, -1);
            url.host = folded;
            g_free(folded);
        }
    }
    url.path = g_uri_get_path(uri.get());
    return url;
}

}  // namespace korvelin::shell
