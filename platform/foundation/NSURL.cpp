/*
 * Turns text into an NSURL only when it is an absolute URI. tailStart checks the scheme and any
 * authority and finds where the rest begins, encodeTail percent-encodes that rest, and GLib parses
 * the joined text as already encoded. The encoded text becomes absoluteString, and the parts GLib
 * reports fill the other fields.
 */
#include "NSURL.h"

#include <glib.h>

#include <algorithm>
#include <string_view>

namespace {
// Letters, digits and "-._~!$&'()*+,;=" are kept as they are, both in an authority and in the
// tail.
bool isUnreservedOrSubDelim(unsigned char c) {
    return g_ascii_isalpha(c) || g_ascii_isdigit(c) ||
           std::string_view("-._~!$&'()*+,;=").find(char(c)) != std::string_view::npos;
}

// Where the text after "scheme:" and the authority begins, or npos when the scheme or the
// authority holds a character that no URI allows there.
size_t tailStart(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !g_ascii_isalpha(text[0]))
        return std::string::npos;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = text[i];
        if (!g_ascii_isalpha(c) && !g_ascii_isdigit(c) && c != '+' && c != '-' && c != '.') {
            return std::string::npos;
        }
    }
    size_t tail = colon + 1;
    // Without "//" there is no authority, so the tail starts right after the colon, as in
    // "mailto:a@b".
    if (text.compare(tail, 2, "//") != 0) return tail;
    size_t end = std::min(text.find_first_of("/?#", tail + 2), text.size());
    for (size_t i = tail + 2; i < end; ++i) {
        unsigned char c = text[i];
        if (!isUnreservedOrSubDelim(c) &&
            std::string_view(":@[]%").find(char(c)) == std::string_view::npos) {
            return std::string::npos;
        }
    }
    return end;
}

// Percent-encodes every byte that RFC 3986 does not allow in a path, query or fragment: spaces,
// controls, "<>\"\\^`{|}[]", bytes above 0x7f, a second "#", and a "%" that starts no escape.
std::string encodeTail(std::string_view tail) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(tail.size());
    bool inFragment = false;
    for (size_t i = 0; i < tail.size(); ++i) {
        unsigned char c = tail[i];
        bool keep = isUnreservedOrSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?' ||
                    (c == '#' && !inFragment) ||
                    (c == '%' && i + 2 < tail.size() && g_ascii_isxdigit(tail[i + 1]) &&
                     g_ascii_isxdigit(tail[i + 2]));
        // Only the first "#" is kept, because it opens the fragment. A later one, as in "a#b#c",
        // becomes "%23".
        if (c == '#') inFragment = true;
        if (keep) {
            out += char(c);
        } else {
            // A byte goes out as "%" and the hex digits of its high and low halves: "|" (0x7C)
            // gives "%7C", and a lone "%" gives "%25".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}
}  // namespace

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& text) {
    size_t tail = tailStart(text);
    if (tail == std::string::npos) return nullptr;
    std::string encoded = text.substr(0, tail) + encodeTail(std::string_view(text).substr(tail));
    g_autoptr(GUri) uri = g_uri_parse(encoded.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return nullptr;
    std::shared_ptr<NSURL> url(new NSURL);
    url->text_ = std::move(encoded);
    url->scheme_ = g_uri_get_scheme(uri);
    if (const char* host = g_uri_get_host(uri); host && *host) url->host_ = host;
    url->port_ = g_uri_get_port(uri);
    url->path_ = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) url->query_ = query;
    return url;
}
