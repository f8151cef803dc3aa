/*
 * Implements the shared service: a store opened on first use, an endpoint read and written under a
 * mutex, JSON posts queued on one serial queue per client, a process-wide log of calls, and
 * json-glib helpers for request bodies. Posts leave in call order on the client's queue, so
 * flush() waits for them by pushing an empty block through the same queue. reset() flushes first,
 * so no send queued earlier is still running when the client's state is forgotten.
 */
#include "ServiceClient.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include "platform/foundation/DataDirectory.h"

namespace serviceclient {

Service::Service(std::string name, std::string endpoint)
    : name_(std::move(name)),
      endpoint_(std::move(endpoint)),
      sends_(dispatch_queue_create((name_ + "-sends").c_str(), DISPATCH_QUEUE_SERIAL)) {}

std::shared_ptr<NSUserDefaults> Service::store() {
    std::lock_guard guard(lock_);
    // Opened lazily, so a client that never uses its store makes no file; after reset() the next
    // call opens a fresh one.
    if (!store_)
        store_ = std::make_shared<NSUserDefaults>(platformDataDirectory() / name_ / "state");
    return store_;
}

std::string Service::endpoint() {
    std::lock_guard guard(lock_);
    return endpoint_;
}

void Service::setEndpoint(std::string endpoint) {
    std::lock_guard guard(lock_);
    endpoint_ = std::move(endpoint);
}

void Service::post(const std::string& json) {
    // The endpoint is read once here, so a later setEndpoint does not redirect a send that is
    // already queued.
    std::string endpoint = this->endpoint();
    if (endpoint.empty()) return;
    // The app's name as its data directory spells it.
    std::string agent = platformDataDirectoryName() + "-client";
    // The block captures its own copies of the strings and never touches this Service after post
    // returns.
    dispatch_async(sends_, [endpoint, json, agent] {
        // A session of the send's own, used on this thread alone.
        SoupSession* session =
            soup_session_new_with_options("timeout", 30, "user-agent", agent.c_str(), nullptr);
        SoupMessage* message = soup_message_new(SOUP_METHOD_POST, endpoint.c_str());
        if (message) {
            GBytes* body = g_bytes_new(json.data(), json.size());
            soup_message_set_request_body_from_bytes(message, "application/json", body);
            g_bytes_unref(body);
            // Blocks only the queue's thread, for up to the 30 s session timeout; the answer's
            // body is read and then discarded.
            GBytes* answer = soup_session_send_and_read(session, message, nullptr, nullptr);
            if (answer) g_bytes_unref(answer);
            g_object_unref(message);
        }
        g_object_unref(session);
    });
}

void Service::flush() {
    // A serial queue runs this empty block only after every earlier post, so returning means they
    // are all done.
    dispatch_sync(sends_, [] {});
}

namespace {
std::mutex callsLock;
std::vector<std::string>& callList() {
    // Never freed, so record() keeps working during static destruction.
    static auto* list = new std::vector<std::string>;
    return *list;
}
}  // namespace

void record(const std::string& call) {
    std::lock_guard guard(callsLock);
    callList().push_back(call);
}

std::vector<std::string> calls() {
    std::lock_guard guard(callsLock);
    return callList();
}

void Service::reset(std::string endpoint) {
    // Flushing first lets sends queued before the reset finish before the store is removed.
    flush();
    {
        std::lock_guard guard(callsLock);
        // Only this client's entries, those starting with its name and a dot, are removed; other
        // clients' entries stay.
        std::erase_if(callList(),
                      [&](const std::string& call) { return call.starts_with(name_ + "."); });
    }
    std::lock_guard guard(lock_);
    endpoint_ = std::move(endpoint);
    if (store_) {
        std::error_code ignored;
        // Errors are ignored, so a store file that was never written is not a failure.
        std::filesystem::remove(store_->file(), ignored);
        store_.reset();
    }
}

std::string deviceId(NSUserDefaults& store) {
    // The id is made once and kept under "deviceId"; every later call returns that stored value.
    if (auto id = store.stringForKey("deviceId")) return *id;
    char* made = g_uuid_string_random();
    std::string id = made;
    g_free(made);
    store.setValue(id, "deviceId");
    return id;
}

namespace {
std::string validUtf8(const std::string& text) {
    char* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string result = valid;
    g_free(valid);
    return result;
}
}  // namespace

void addTextMember(JsonBuilder* builder, const std::string& name, const std::string& value) {
    json_builder_set_member_name(builder, validUtf8(name).c_str());
    json_builder_add_string_value(builder, validUtf8(value).c_str());
}

std::string jsonText(JsonBuilder* builder) {
    // This returns a new reference, or null when nothing was built, hence the guarded unref at the
    // end.
    JsonNode* root = json_builder_get_root(builder);
    JsonGenerator* generator = json_generator_new();
    json_generator_set_root(generator, root);
    char* text = json_generator_to_data(generator, nullptr);
    // When the generator yields no text, the result is empty.
    std::string result = text ? text : "";
    g_free(text);
    g_object_unref(generator);
    if (root) json_node_unref(root);
    return result;
}

}  // namespace serviceclient
