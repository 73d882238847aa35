// The content security policy's hash source for a script, shared by the build
// tool that embeds the page and by the shell that inlines into it.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace korvelin::shell {

// "'sha256-<base64>'" of `text`, as a policy admits an inline script by.
inline std::string script_hash_source(std::string_view text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return out;
}

}  // namespace korvelin::shell
