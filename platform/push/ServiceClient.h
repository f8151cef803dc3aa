// What the push and analytics clients share: a store of their own and JSON posts that never block.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

namespace serviceclient {

// A store under the user's data directory, in folder `name`.
std::shared_ptr<NSUserDefaults> openStore(const std::string& name);
// The id the client made once for this device and keeps.
std::string deviceId(NSUserDefaults& store);
// A JSON string literal.
std::string jsonString(const std::string& text);
// Posts `json` to `endpoint` on `queue`; the answer and any failure are dropped.
void postJson(const dispatch_queue_t& queue, const std::string& endpoint, const std::string& json);

}  // namespace serviceclient
