// The app's plain-text fetch: a blocking GET of a URL's body as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "NSURL.h"

// Reads the body at `url` as text with one blocking GET. It carries the cookies that the shared
// cookie storage holds for the URL and no user agent. A failed read, a status outside 2xx, a body
// larger than the size limit or a fetch that has not ended by its deadline is no answer. Each read
// keeps the session's 60-second timeout; the deadline counts from the call, whatever the server
// does, and the call never blocks much beyond it.
std::optional<std::string> NSStringWithContentsOfURL(const NSURL& url,
                                                     std::string* error = nullptr);

struct PlainTextFetchLimits {
    std::chrono::milliseconds deadline{60000};
    size_t maxBodyBytes = 64 * 1024;
};
// The limits fetches use from now on; tests make them small.
void setPlainTextFetchLimitsForTesting(PlainTextFetchLimits limits);
