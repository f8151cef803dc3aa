// What the push and analytics clients share: a store of their own and JSON posts that never block.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

namespace serviceclient {

// A client's own store (in folder `name` under the user's data directory), its service endpoint
// and a queue for its sends.
class Service {
  public:
    Service(std::string name, std::string endpoint);
    std::shared_ptr<NSUserDefaults> store();
    std::string endpoint();
    void setEndpoint(std::string endpoint);
    // Posts to the endpoint without blocking; does nothing without an endpoint. The answer and
    // any failure are dropped.
    void post(const std::string& json);
    // Waits until every post so far has been made.
    void flush();
    // Forgets the store and its file and goes back to `endpoint`, as on a fresh install.
    void reset(std::string endpoint);

  private:
    std::mutex lock_;
    std::string name_;
    std::string endpoint_;
    std::shared_ptr<NSUserDefaults> store_;
    dispatch_queue_t sends_;
};
// Every operation of the clients, in the order of the calls, as "client.operation"; reset()
// forgets a client's own.
void record(const std::string& call);
std::vector<std::string> calls();

// The id the client made once for this device and keeps.
std::string deviceId(NSUserDefaults& store);
// A JSON string literal.
std::string jsonString(const std::string& text);

}  // namespace serviceclient
