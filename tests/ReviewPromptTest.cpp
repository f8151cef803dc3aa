#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "TestSupport.h"
#include "ViewController.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/storereview/SKStoreReviewController.h"

namespace {
std::shared_ptr<NSUserDefaults> store() {
    return NSUserDefaults::standardUserDefaults();
}
// Waits until the version last asked for is stored as given; none: removed.
bool versionBecomes(const std::optional<std::string>& version) {
    std::optional<NSPropertyListValue> expected;
    if (version) expected = *version;
    return testsupport::runMainLoopUntil(
        [&] { return store()->valueForKey("lastReviewRequestAppVersion") == expected; });
}
}  // namespace

class ReviewPrompt : public testsupport::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        controller_ = testsupport::makeViewController();
        useBundleVersion("<'1'>");
        requestsBefore_ = SKStoreReviewController::requestCount();
    }
    // Review requests made since the test began.
    size_t requests() const { return SKStoreReviewController::requestCount() - requestsBefore_; }
    // A main bundle whose CFBundleVersion is the given GVariant text, or that has none.
    void useBundleVersion(const std::optional<std::string>& value) {
        auto dir = home_ / ("bundle" + std::to_string(++bundles_));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "Info.gvariant")
            << (value ? "{'CFBundleVersion': " + *value + "}" : "@a{sv} {}");
        NSBundle::setMainBundle(NSBundle::bundleWithPath(dir));
    }
    // Counts `n` game pages and waits until the count and the requests stand as expected and a
    // count has been written to the store's file (removed here first), even one that stays.
    void countPages(int n, int64_t count, size_t requests) {
        std::filesystem::remove(store()->file());
        for (int i = 0; i < n; ++i) controller_->countreviewaction();
        testsupport::runMainLoopUntil([&] {
            return std::filesystem::exists(store()->file()) &&
                   store()->integerForKey("reviewWorthyActionCount") == count &&
                   this->requests() == requests;
        });
        // Nothing more arrives late. Each count runs on a queue of its own that the test cannot
        // reach, and one that rightly asks nothing leaves no sign that it ended: a short pause.
        testsupport::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(store()->integerForKey("reviewWorthyActionCount"), count);
        EXPECT_EQ(this->requests(), requests);
    }
    std::shared_ptr<ViewController> controller_;
    int bundles_ = 0;
    size_t requestsBefore_ = 0;
};

TEST_F(ReviewPrompt, TheFiveHundredthPageAsksOncePerVersion) {
    countPages(499, 499, 0);
    EXPECT_FALSE(store()->valueForKey("lastReviewRequestAppVersion").has_value());

    countPages(1, 0, 1);
    EXPECT_EQ(store()->valueForKey("reviewWorthyActionCount"), NSPropertyListValue(int64_t(0)));
    EXPECT_TRUE(versionBecomes("1"));

    // The same version: the count runs on past 500 and nothing more is asked.
    countPages(502, 502, 1);

    // An update asks at once, as the count already stands past 500.
    useBundleVersion("<'2'>");
    countPages(1, 0, 2);
    EXPECT_TRUE(versionBecomes("2"));
}

TEST_F(ReviewPrompt, WithoutVersionTextEveryFiveHundredthPageAsks) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
    };
    for (const Case& c : {Case{"none", std::nullopt}, Case{"a number", "<int32 7>"}}) {
        SCOPED_TRACE(c.name);
        useBundleVersion(c.version);
        store()->setValue(std::string("1"), "lastReviewRequestAppVersion");
        store()->setInteger(499, "reviewWorthyActionCount");
        size_t before = requests();
        countPages(1, 0, before + 1);
        EXPECT_TRUE(versionBecomes(std::nullopt)) << "removed";
        countPages(499, 499, before + 1);
        countPages(1, 0, before + 2);
    }
}

TEST_F(ReviewPrompt, TheCountStaysAtItsTop) {
    store()->setValue(std::string("1"), "lastReviewRequestAppVersion");
    store()->setInteger(std::numeric_limits<int64_t>::max() - 1, "reviewWorthyActionCount");
    countPages(1, std::numeric_limits<int64_t>::max(), 0);
    countPages(1, std::numeric_limits<int64_t>::max(), 0);
}

TEST_F(ReviewPrompt, CanonicallyEqualVersionsAreTheSameVersion) {
    useBundleVersion("<'1.0-caf\\u00e9'>");
    store()->setValue(std::string("1.0-cafe\xcc\x81"),
                      "lastReviewRequestAppVersion");  // e and a combining accent
    store()->setInteger(600, "reviewWorthyActionCount");
    countPages(1, 601, 0);
}
