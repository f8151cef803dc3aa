/*
 * Tests the blocking plain-text fetch against a local server made to misbehave in chosen ways:
 * dripping, silent, endless, cut short or failing. The fixture narrows the deadline to 1.5 s and
 * the size limit to 1024 bytes, so every bad case must end well within the test's time, and each
 * case checks the text, the error and how long the call took.
 */
#include <gtest/gtest.h>

#include "GameServer.h"
#include "platform/foundation/NSStringWithContentsOfURL.h"

using namespace std::chrono_literals;
using gameserver::Response;

namespace {
// A plain-text answer, with status 200 unless given.
Response body(std::string text, unsigned status = 200) {
    Response response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = std::move(text);
    return response;
}
}  // namespace

class PlainTextFetch : public ::testing::Test {
  protected:
    static constexpr auto deadline = 1500ms;
    static constexpr size_t limit = 1024;
    // The narrowed limits hold for each test and are replaced by empty ones after it.
    void SetUp() override { setPlainTextFetchLimitsForTesting({deadline, limit}); }
    void TearDown() override { setPlainTextFetchLimitsForTesting({}); }
    gameserver::GameServer server_;
};

// The fetch runs on this thread with no main loop running, as the reward-code fetch does.
TEST_F(PlainTextFetch, EndsByItsDeadlineAndWithinItsSizeWhateverTheServerDoes) {
    Response drip = body(std::string(100, '7'));
    // 100 bytes at 100 ms each need 10 s, far past the 1.5 s deadline.
    drip.dripInterval = 100ms;  // 10 s for the whole body
    Response never;
    never.neverAnswer = true;
    Response endless = body("1234567890");
    endless.endlessBody = true;
    Response halfWay = body(std::string(200, '5'));
    halfWay.closeAfter = 100;
    Response headersOnly = body(std::string(200, '5'));
    headersOnly.closeAfter = 0;
    Response slowButInTime = body("42");
    // Two bytes at 50 ms each end in about 100 ms, within the deadline.
    slowButInTime.dripInterval = 50ms;

    struct Case {
        const char* what;
        Response response;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {"a short answer", body("42"), "42"},
        {"a drip that would take 10 s", drip, std::nullopt},
        {"a drip that ends in time", slowButInTime, "42"},
        {"no answer at all", never, std::nullopt},
        {"an endless chunked body", endless, std::nullopt},
        {"a body of the limit", body(std::string(limit, '9')), std::string(limit, '9')},
        {"a body one byte over the limit", body(std::string(limit + 1, '9')), std::nullopt},
        {"a body closed half way", halfWay, std::nullopt},
        {"headers and then a closed connection", headersOnly, std::nullopt},
        {"an error status", body("42", 503), std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh path per case, so no case is answered by an earlier case's route.
        std::string path = "/answer" + std::to_string(n++);
        server_.route(path, c.response);
        auto url = NSURL::URLWithString(server_.baseUrl() + path);
        ASSERT_TRUE(url);
        std::string error;
        auto started = std::chrono::steady_clock::now();
        auto text = NSStringWithContentsOfURL(*url, &error);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(text, c.answer) << error;
        // An error is given exactly when there is no text.
        EXPECT_EQ(error.empty(), c.answer.has_value()) << error;
        // The call may overrun the deadline by up to 3 s of slack, but no more.
        EXPECT_LT(took, deadline + 3s)
            << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms";
    }
}
