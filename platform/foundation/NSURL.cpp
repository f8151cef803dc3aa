#include "NSURL.h"

#include <glib.h>

#include <string_view>

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& text) {
    if (text.empty()) return nullptr;
    // Only the characters that RFC 3986 allows in a URI.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f ||
            std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos) {
            return nullptr;
        }
    }
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return nullptr;
    std::shared_ptr<NSURL> url(new NSURL);
    url->text_ = text;
    url->scheme_ = g_uri_get_scheme(uri);
    if (const char* host = g_uri_get_host(uri); host && *host) url->host_ = host;
    url->port_ = g_uri_get_port(uri);
    url->path_ = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) url->query_ = query;
    g_uri_unref(uri);
    return url;
}
