// The web views' cookie store.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/runtime/NSObject.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

class WKHTTPCookieStore : public NSObject {
  public:
    // The cookies of a network session's web views. The engine keeps them in its memory; their
    // lasting ones are kept in `file`, a cookie database written as the app's own store writes
    // its one (a process killed at any moment keeps every cookie stored before), handed back to
    // the engine here, before the session's first request, and stored as the engine changes them.
    // Made on the main thread.
    WKHTTPCookieStore(WebKitNetworkSession* session, const std::filesystem::path& file);
    ~WKHTTPCookieStore() override;
    // Hands every cookie to the completion, later, on the main thread.
    void getAllCookies(std::function<void(std::vector<std::shared_ptr<NSHTTPCookie>>)> completion);

  private:
    struct Lasting;
    WebKitNetworkSession* session_;
    std::shared_ptr<Lasting> lasting_;
};
