#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/NSBundle.h"
#include "platform/push/PushNotifications.h"

class ServiceClients : public testsupport::GamePageTest {};

TEST_F(ServiceClients, AnalyticsSendsOneSessionStartPerStart) {
    NSBundle::setMainBundle(NSBundle::bundleWithPath(BRINDLEWICK_RESOURCES));
    server_->route("/analytics", text("{}"));
    UsageAnalytics::setServiceEndpoint(server_->baseUrl() + "/analytics");
    UsageAnalytics::start();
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
    PushNotifications::setServiceEndpoint("");
    PushNotifications::sendTag("user_id", "12");
    PushNotifications::flush();
    EXPECT_EQ(PushNotifications::tag("user_id"), "12");
    EXPECT_TRUE(server_->requests().empty());

    std::string id = PushNotifications::deviceId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(PushNotifications::deviceId(), id) << "made once and kept";

    PushNotifications::setServiceEndpoint("http://127.0.0.1:9/push");  // refuses
    PushNotifications::sendTag("user_id", "13");
    PushNotifications::flush();
    EXPECT_EQ(PushNotifications::tag("user_id"), "13");

    PushNotifications::setAppId("not-a-uuid");
    EXPECT_EQ(PushNotifications::state().appId, "") << "refused, and the caller goes on";
}
