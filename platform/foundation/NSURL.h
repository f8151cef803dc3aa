// URL and URL-request values.
#pragma once

#include <memory>
#include <optional>
#include <string>

class NSURL {
  public:
    // None when the text is no absolute URI (the empty text never is). Characters that a URI may
    // not hold in its path, query or fragment (such as "|", a space or a byte above 0x7f) are
    // percent-encoded, "|" as "%7C": absoluteString is the encoded text, which parses as itself.
    // A scheme, host or port that holds such characters is no URI.
    static std::shared_ptr<NSURL> URLWithString(const std::string& text);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // The host, without user information or port; none when the URL has none.
    const std::optional<std::string>& host() const { return host_; }
    int port() const { return port_; }  // -1 when none is given
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }

  private:
    NSURL() = default;
    std::string text_;
    std::string scheme_;
    std::optional<std::string> host_;
    int port_ = -1;
    std::string path_;
    std::optional<std::string> query_;
};

enum NSURLRequestCachePolicy {
    NSURLRequestUseProtocolCachePolicy = 0,
    NSURLRequestReloadIgnoringLocalCacheData = 1,
    NSURLRequestReturnCacheDataElseLoad = 2,
    NSURLRequestReturnCacheDataDontLoad = 3,
};

using NSTimeInterval = double;

class NSURLRequest {
  public:
    explicit NSURLRequest(std::shared_ptr<NSURL> url,
                          NSURLRequestCachePolicy cachePolicy = NSURLRequestUseProtocolCachePolicy,
                          NSTimeInterval timeoutInterval = 60.0)
        : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}
    static NSURLRequest requestWithURL(std::shared_ptr<NSURL> url,
                                       NSURLRequestCachePolicy cachePolicy,
                                       NSTimeInterval timeoutInterval) {
        return NSURLRequest(std::move(url), cachePolicy, timeoutInterval);
    }

    const std::shared_ptr<NSURL>& URL() const { return url_; }
    NSURLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    NSTimeInterval timeoutInterval() const { return timeoutInterval_; }

  private:
    std::shared_ptr<NSURL> url_;
    NSURLRequestCachePolicy cachePolicy_;
    NSTimeInterval timeoutInterval_;
};
