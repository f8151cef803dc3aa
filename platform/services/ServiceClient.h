// What the push and analytics clients share: a store of their own and JSON posts that never block.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"

typedef struct _JsonBuilder JsonBuilder;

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
// The bodies are built with json-glib. This adds a member with a text value to the object being
// built; JSON text is UTF-8, so each byte of the name or value that is not is replaced by U+FFFD.
void addTextMember(JsonBuilder* builder, const std::string& name, const std::string& value);
// The JSON text of what the builder holds.
std::string jsonText(JsonBuilder* builder);

}  // namespace serviceclient
