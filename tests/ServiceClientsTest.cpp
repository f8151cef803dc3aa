/*
 * Tests the analytics and push-notification clients against the fixture's local server. Analytics
 * sends one POST per start, carrying session fields. Push keeps tags locally when it has no
 * endpoint or its send is refused, keeps one device id, and refuses a malformed app id. Each push
 * body must be valid UTF-8 JSON that parses back to the tag sent; parsedTags turns a captured body
 * back into its tag map and its app and device ids.
 */
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <map>
#include <optional>

#include "WebTestSupport.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/NSBundle.h"
#include "platform/push/PushNotifications.h"

// server_ comes from the GamePageTest fixture.
class ServiceClients : public testsupport::GamePageTest {};

TEST_F(ServiceClients, AnalyticsSendsOneSessionStartPerStart) {
    // The bundle version reported in the body is read from this main bundle, and the test expects
    // it to be "1".
    NSBundle::setMainBundle(NSBundle::bundleWithPath(BRINDLEWICK_RESOURCES));
    server_->route("/analytics", text("{}"));
    UsageAnalytics::setServiceEndpoint(server_->baseUrl() + "/analytics");
    UsageAnalytics::start();
    // Flushes so the request has reached the server before its log is read.
    UsageAnalytics::flush();
    auto sent = server_->requestsFor("/analytics");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_NE(sent[0].body.find("\"event\":\"session_start\""), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("\"bundle_version\":\"1\""), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("\"device_id\":\""), std::string::npos) << sent[0].body;
    EXPECT_EQ(UsageAnalytics::sessionCount(), 1);
}

TEST_F(ServiceClients, PushKeepsTagsLocallyWithoutAnEndpointAndSurvivesAFailedSend) {
    // With an empty endpoint nothing is sent, yet the tag is still stored and readable.
    PushNotifications::setServiceEndpoint("");
    PushNotifications::sendTag("user_id", "12");
    PushNotifications::flush();
    EXPECT_EQ(PushNotifications::tag("user_id"), "12");
    EXPECT_TRUE(server_->requests().empty());

    std::string id = PushNotifications::deviceId();
    // 36 characters is the length of a UUID written with hyphens. The second call must return the
    // same id, not a new one.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(PushNotifications::deviceId(), id) << "made once and kept";

    PushNotifications::setServiceEndpoint("http://127.0.0.1:9/push");  // refuses
    PushNotifications::sendTag("user_id", "13");
    PushNotifications::flush();
    // A refused send still updates the local tag to the new value.
    EXPECT_EQ(PushNotifications::tag("user_id"), "13");

    PushNotifications::setAppId("not-a-uuid");
    // A malformed app id is rejected without an error reaching the caller, and the stored app id
    // stays empty.
    EXPECT_EQ(PushNotifications::state().appId, "") << "refused, and the caller goes on";
}

namespace {
// The body's members as text, or nothing when it is not a JSON object.
std::optional<std::map<std::string, std::string>> parsedTags(const std::string& body,
                                                             std::string& appId,
                                                             std::string& deviceId) {
    JsonParser* parser = json_parser_new();
    std::optional<std::map<std::string, std::string>> tags;
    // On a parse failure tags stays empty and the out-parameters keep what the caller passed in.
    // The length is given explicitly, so the parser does not rely on a terminating NUL.
    if (json_parser_load_from_data(parser, body.data(), gssize(body.size()), nullptr)) {
        JsonObject* root = json_node_get_object(json_parser_get_root(parser));
        appId = json_object_get_string_member(root, "app_id");
        deviceId = json_object_get_string_member(root, "device_id");
        JsonObject* members = json_object_get_object_member(root, "tags");
        tags.emplace();
        GList* names = json_object_get_members(members);
        // Each member of the tags object becomes one map entry holding its string value.
        for (GList* name = names; name; name = name->next) {
            (*tags)[static_cast<const char*>(name->data)] =
                json_object_get_string_member(members, static_cast<const char*>(name->data));
        }
        // Frees only the list; the member names belong to the JSON object.
        g_list_free(names);
    }
    // Unreffing the parser frees the tree, but every string has already been copied into a
    // std::string.
    g_object_unref(parser);
    return tags;
}
}  // namespace

// Bytes that are not UTF-8 are each replaced by U+FFFD; everything else reads back as it was.
TEST_F(ServiceClients, PushBodiesAreJsonThatReadsBackToTheSameFields) {
    const std::string replacement = "\xef\xbf\xbd";
    struct Case {
        std::string key, value, expectedKey, expectedValue;
    };
    // The cases cover plain text, quotes and backslashes, control characters, valid multi-byte
    // text, invalid bytes, an embedded NUL and an invalid byte in the key. The NUL case is built
    // with an explicit length of 8 so the NUL is kept.
    const Case cases[] = {
        {"user_id", "12", "user_id", "12"},
        {"user_id", "say \"hi\" \\ back\\", "user_id", "say \"hi\" \\ back\\"},
        {"user_id", "tab\tline\nreturn\r\x01\x1f\x7f", "user_id",
         "tab\tline\nreturn\r\x01\x1f\x7f"},
        {"user_id", "caf\xc3\xa9 \xe2\x82\xac", "user_id", "caf\xc3\xa9 \xe2\x82\xac"},
        {"user_id",
         "a\xff"
         "b\xc3",
         "user_id", "a" + replacement + "b" + replacement},
        {"user_id", std::string("nul\0byte", 8), "user_id", "nul" + replacement + "byte"},
        {"\"key\"\xfe", "v", "\"key\"" + replacement, "v"},
    };
    server_->route("/push", text("{}"));
    PushNotifications::setAppId("5f0c1a2e-8b3d-4c6e-9a7f-1d2e3b4c5d6e");
    PushNotifications::setServiceEndpoint(server_->baseUrl() + "/push");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedValue);
        // Clears the log so each case's send is seen on its own.
        server_->clearRequests();
        PushNotifications::sendTag(c.key, c.value);
        PushNotifications::flush();
        auto sent = server_->requestsFor("/push");
        ASSERT_EQ(sent.size(), 1u);
        // The whole body must be valid UTF-8, not only the parts that parse.
        EXPECT_TRUE(g_utf8_validate(sent[0].body.data(), gssize(sent[0].body.size()), nullptr));
        std::string appId, deviceId;
        auto tags = parsedTags(sent[0].body, appId, deviceId);
        ASSERT_TRUE(tags) << sent[0].body;
        // The map must hold exactly one tag. So the last case, whose key differs, must not also
        // carry the earlier user_id tag.
        EXPECT_EQ(*tags, (std::map<std::string, std::string>{{c.expectedKey, c.expectedValue}}));
        EXPECT_EQ(appId, "5f0c1a2e-8b3d-4c6e-9a7f-1d2e3b4c5d6e");
        EXPECT_EQ(deviceId, PushNotifications::deviceId());
    }
    // Clears the endpoint so later tests in the process do not post to this server.
    PushNotifications::setServiceEndpoint("");
}
