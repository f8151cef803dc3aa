/*
 * Tests the platform layer the app runs on: the main and serial dispatch queues, URL parsing and
 * encoding, the reference held by a variant file read, sending messages by name, a button released
 * off the main thread, the notification centre and the first-screen settle notice. Main-queue
 * blocks only run while a test drives the main loop through runMainLoopUntil or drainMainQueue,
 * and serial queues are waited for with drainQueue, so each test queues its work before draining
 * and checks afterwards.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/runtime/NSObject.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"

using testsupport::drainMainQueue;
using testsupport::drainQueue;
using testsupport::runMainLoopUntil;

// 4 threads each send 2000 blocks; all are joined before the loop runs, so every block is queued
// before any runs, and each sender's blocks must run in the order sent even where senders
// interleave.
TEST(MainQueue, KeepsOneOrderAcrossThreadsAndRunsAfterTheSender) {
    constexpr int threads = 4, perThread = 2000;
    std::mutex lock;
    std::vector<std::pair<int, int>> ran;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                dispatch_async(dispatch_get_main_queue(), [&, t, i] {
                    std::lock_guard guard(lock);
                    ran.emplace_back(t, i);
                });
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::lock_guard guard(lock);
        return ran.size() == size_t(threads * perThread);
    }));
    // next[t] holds the index expected from sender t, so a block run out of its sender's order
    // fails here.
    std::vector<int> next(threads, 0);
    for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "sender " << t;

    // A block sent from a block runs after the sender has returned, behind what was queued.
    std::vector<std::string> order;
    // "second" was queued before "inner" was sent, so "inner" must come last.
    dispatch_async(dispatch_get_main_queue(), [&] {
        dispatch_async(dispatch_get_main_queue(), [&] { order.push_back("inner"); });
        order.push_back("outer done");
    });
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back("second"); });
    ASSERT_TRUE(runMainLoopUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer done", "second", "inner"}));
}

TEST(SerialQueue, RunsOneBlockAtATimeInOrderOffTheMainThread) {
    auto queue = dispatch_queue_create("work-queue", DISPATCH_QUEUE_SERIAL);
    // running counts the blocks inside their body at once, so any overlap leaves overlaps above 0.
    std::atomic<int> running{0}, overlaps{0};
    std::vector<int> order;
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> offMain{true};
    for (int i = 0; i < 500; ++i) {
        dispatch_async(queue, [&, i] {
            if (running.fetch_add(1) != 0) ++overlaps;
            if (std::this_thread::get_id() == mainThread) offMain = false;
            order.push_back(i);
            // A pause every 50 blocks widens the window in which a second block could overlap.
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            running.fetch_sub(1);
        });
    }
    testsupport::drainQueue(queue);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(offMain.load());
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(queue->label(), "work-queue");
}

// The only handle to the queue goes out of scope at once, yet all 10 queued blocks must still run.
TEST(SerialQueue, BlocksSentRunAfterTheLastReferenceIsGone) {
    std::atomic<int> ran{0};
    {
        auto queue = dispatch_queue_create("work-queue", DISPATCH_QUEUE_SERIAL);
        for (int i = 0; i < 10; ++i) {
            dispatch_async(queue, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++ran;
            });
        }
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return ran.load() == 10; }));
}

// Only absolute addresses parse; characters a URI may not hold are percent-encoded, non-ASCII
// bytes one by one, a second "#" inside the fragment becomes %23, valid escapes stay and a stray
// "%" becomes %25. A space or "|" in the scheme or host, a non-ASCII host, a port over 65535 or
// with letters, and an unclosed IPv6 bracket are refused. An IPv6 host is reported without its
// brackets, and file: and about: have no host.
TEST(URL, ParsesAbsoluteAddressesOnlyAndEncodesWhatAURIMayNotHold) {
    struct Case {
        const char* text;
        const char* host;     // nullptr when there is none
        const char* encoded;  // the absolute string; nullptr when the text is no address
    };
    const Case cases[] = {
        {"https://game.example.com/eu1/index.php?a=play#top", "game.example.com",
         "https://game.example.com/eu1/index.php?a=play#top"},
        {"http://127.0.0.1:8080/x", "127.0.0.1", "http://127.0.0.1:8080/x"},
        {"http://[::1]:8080/x", "::1", "http://[::1]:8080/x"},
        {"file:///tmp/page.html", nullptr, "file:///tmp/page.html"},
        {"http://a.example/eu1/index.php?a=play&x=1|2", "a.example",
         "http://a.example/eu1/index.php?a=play&x=1%7C2"},
        {"http://a.example/p|q^/r?q={1}`\\[]#f|{}#g", "a.example",
         "http://a.example/p%7Cq%5E/r?q=%7B1%7D%60%5C%5B%5D#f%7C%7B%7D%23g"},
        {"http://a.example/\xc3\xa9t\xc3\xa9 1?q=\xc3\xa9", "a.example",
         "http://a.example/%C3%A9t%C3%A9%201?q=%C3%A9"},
        {"http://a.example/100%?x=%7C%41%", "a.example", "http://a.example/100%25?x=%7C%41%25"},
        {"about:blank", nullptr, "about:blank"},
        {"", nullptr, nullptr},
        {"not a url", nullptr, nullptr},
        {"/eu1/index.php", nullptr, nullptr},
        {"|http://a.example/", nullptr, nullptr},
        {"ht tp://a.example/", nullptr, nullptr},
        {"http://exa mple.com/", nullptr, nullptr},
        {"http://ex|ample.com/", nullptr, nullptr},
        {"http://\xc3\xa9.example/", nullptr, nullptr},
        {"http://a.example:99999/", nullptr, nullptr},
        {"http://a.example:8x/", nullptr, nullptr},
        {"http://[::1/", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = NSURL::URLWithString(c.text);
        // The text parses exactly when the table gives an encoded form.
        ASSERT_EQ(url != nullptr, c.encoded != nullptr);
        if (!url) continue;
        EXPECT_EQ(url->absoluteString(), c.encoded);
        EXPECT_EQ(url->host(), c.host ? std::optional<std::string>(c.host) : std::nullopt);
        // The encoded form must parse back to itself, so an address stored as text opens again
        // unchanged.
        auto again = NSURL::URLWithString(url->absoluteString());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->absoluteString(), c.encoded) << "the encoded text parses as itself";
    }
}

// A file read hands its caller the only reference to what it holds. The variant's serialised
// bytes show it: their last reference gives up its data without a copy, and the variant holds one
// of them as long as it lives.
class Bundle : public testsupport::AppTest {};
TEST_F(Bundle, AFileReadHandsOverItsOnlyReference) {
    std::filesystem::path file = home_ / "Info.gvariant";
    g_file_set_contents(file.c_str(), "{'CFBundleName': <'Game'>, 'list': <[1, 2]>}", -1, nullptr);
    GVariant* read = NSReadVariantFile(file);
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(g_variant_is_floating(read));
    // g_bytes_unref_to_data hands back the same buffer without a copy only when it drops the last
    // reference; if the variant still held one, a copy would come back and the pointers would
    // differ.
    GBytes* bytes = g_variant_get_data_as_bytes(read);
    gconstpointer data = g_bytes_get_data(bytes, nullptr);
    g_variant_unref(read);
    gsize size = 0;
    g_autofree gpointer left = g_bytes_unref_to_data(bytes, &size);
    EXPECT_EQ(left, data) << "the variant outlived its one reference";
}

namespace {
// Registers "heard" by name; each send of it adds one to heard.
class Listener : public NSObject {
  public:
    Listener() {
        addMethod("heard", [this] { ++heard; });
    }
    int heard = 0;
};
}  // namespace

TEST(Runtime, MessagesGoByNameAndUnknownOnesThrow) {
    auto listener = std::make_shared<Listener>();
    // Names match exactly: "heard:" with a colon is another selector.
    EXPECT_TRUE(listener->respondsToSelector("heard"));
    EXPECT_FALSE(listener->respondsToSelector("heard:"));
    listener->performSelector("heard");
    EXPECT_EQ(listener->heard, 1);
    EXPECT_THROW(listener->performSelector("nothing"), NSInvalidArgumentException);
}

// A button released off the main thread leaves its widget to the main queue; a click on the
// widget until then reaches neither the button nor its targets.
TEST(Button, AClickAfterTheButtonWentReachesNoOne) {
    auto listener = std::make_shared<Listener>();
    auto button = UIButton::initWithFrame(CGRectMake(0, 0, 100, 40));
    button->addTarget(listener, "heard", UIControlEventTouchUpInside);
    // An extra reference keeps the widget alive after the button is gone, so the click can still
    // be emitted on it.
    GtkWidget* widget = GTK_WIDGET(g_object_ref(button->widget()));
    g_autoptr(GtkEventController) click = nullptr;
    g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(widget);
    // Finds the click gesture among the widget's controllers; each item from the list comes with a
    // reference, dropped at the end of the pass unless stolen into click.
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !click; ++i) {
        g_autoptr(GtkEventController) controller =
            GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(controller))
            click = GTK_EVENT_CONTROLLER(g_steal_pointer(&controller));
    }
    ASSERT_NE(click, nullptr);
    // Emits a single release at (5, 5), as a click does, reaching the target once.
    g_signal_emit_by_name(click, "released", 1, 5.0, 5.0);
    ASSERT_EQ(listener->heard, 1);

    auto queue = dispatch_queue_create("button-release", DISPATCH_QUEUE_SERIAL);
    // The only reference to the button is moved into the block and dropped on the queue's thread.
    dispatch_async(queue, [held = std::move(button)]() mutable { held.reset(); });
    drainQueue(queue);
    g_signal_emit_by_name(click, "released", 1, 5.0, 5.0);
    EXPECT_EQ(listener->heard, 1);
    // Lets the widget work the release left on the main queue run before the test drops its own
    // references.
    drainMainQueue();
    g_clear_object(&click);
    g_object_unref(widget);
}

TEST(NotificationCenter, DeliversFromAnySenderToLiveObserversOnly) {
    auto center = std::make_shared<NSNotificationCenter>();
    auto listener = std::make_shared<Listener>();
    auto sender = std::make_shared<Listener>();
    // Registered with no sender named, so posts from any sender, or from none, reach it.
    center->addObserver(listener, "heard", "ping");
    center->postNotificationName("ping", sender);
    center->postNotificationName("ping");
    center->postNotificationName("other");
    EXPECT_EQ(listener->heard, 2);
    std::weak_ptr<Listener> gone = listener;
    listener.reset();
    // The centre holds observers weakly, so dropping the test's reference frees the listener.
    EXPECT_TRUE(gone.expired()) << "the centre must not keep its observers alive";
    center->postNotificationName("ping");
    // After a post the dead observer has no entry left.
    EXPECT_EQ(center->observerCount("ping"), 0u);
}

// The first screen settles once: when a window of the app is on screen and a page has ended, in
// either order, or when the window has been on screen for 10 s without one.
struct SettleCase {
    const char* name;
    // Events in the order they happen: "window" for a window on screen, "page" for an ended page.
    std::vector<const char*> events;  // "window", "page"
};
// Prints the case's name in test output instead of its bytes.
void PrintTo(const SettleCase& c, std::ostream* out) {
    *out << c.name;
}
class FirstScreen : public ::testing::TestWithParam<SettleCase> {};

TEST_P(FirstScreen, SettlesOnceWhenTheWindowIsUpAndThePageHasEnded) {
    auto application = UIApplication::sharedApplication();
    auto listener = std::make_shared<Listener>();
    NSNotificationCenter::defaultCenter()->addObserver(
        listener, "heard", UIApplicationFirstScreenDidSettleNotification, application);
    auto start = std::chrono::steady_clock::now();
    const auto& events = GetParam().events;
    for (size_t i = 0; i < events.size(); ++i) {
        // Nothing may settle before the last event, so in the two-event cases the first event
        // alone must not settle.
        EXPECT_EQ(listener->heard, 0) << "before " << events[i];
        if (events[i] == std::string("window")) application->windowDidAppear();
        if (events[i] == std::string("page")) application->pageDidSettle();
    }
    // 30 s leaves room for the 10 s limit in the window-only case.
    ASSERT_TRUE(runMainLoopUntil([&] { return listener->heard > 0; }, std::chrono::seconds(30)));
    if (events.size() == 1) {
        // The limit's timer fires on a whole second, never a second early.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    }
    EXPECT_TRUE(application->isFirstScreenSettled());
    // Events after settling must not post the notification again.
    application->windowDidAppear();
    application->pageDidSettle();
    EXPECT_EQ(listener->heard, 1);
}

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(Events, FirstScreen,
                         ::testing::Values(SettleCase{"PageThenWindow", {"page", "window"}},
                                           SettleCase{"WindowThenPage", {"window", "page"}},
                                           SettleCase{"WindowAloneFor10s", {"window"}}),
                         [](const auto& info) { return std::string(info.param.name); });
