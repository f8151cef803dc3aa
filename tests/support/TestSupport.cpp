/*
 * Shared test helpers: waiting loops, readers for files and cookie databases, dropping root's
 * file-mode override, queue draining, and the AppTest fixture. runMainLoopUntil turns the default
 * GLib context so main-thread work goes on while a condition is polled; drainMainQueue builds on
 * it. makeViewController records each controller it makes, so that AppTest::TearDown can drain
 * their work queues before the test's home is removed.
 */
#include "TestSupport.h"

#include <glib.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "ViewController.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/push/PushNotifications.h"
#include "platform/runtime/NSObject.h"

namespace testsupport {

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Non-blocking turn; the 1 ms sleep comes only when nothing is pending, so queued events
        // run back to back without a busy spin.
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

std::string fileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ObeyFileModes::ObeyFileModes() {
    // Only root changes anything; for others nothing is dropped and the destructor restores
    // nothing.
    if (geteuid() != 0) return;
    if (syscall(SYS_capget, &header_, saved_) != 0) {
        ok_ = false;
        return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Without these two capabilities root is held to file modes like any user; both numbers are
    // below 32, so they sit in the first word. The permitted set keeps them, so the destructor can
    // raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = syscall(SYS_capset, &header_, reduced) == 0;
    dropped_ = ok_;
}

ObeyFileModes::~ObeyFileModes() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
}

std::multimap<std::string, std::string> cookiesInDatabase(const std::filesystem::path& file) {
    std::multimap<std::string, std::string> cookies;
    sqlite3* db = nullptr;
    // Opened read-only; a missing file or table leaves the map empty, and names may repeat, hence
    // a multimap. sqlite3_close runs on every path, as a failed open may still allocate a handle.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name, value FROM moz_cookies", -1, &select, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(select) == SQLITE_ROW) {
                cookies.emplace(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                                reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
            }
        }
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return cookies;
}

void drainMainQueue() {
    bool ran = false;
    // The block runs only when the main loop turns, after the blocks queued before it, so its run
    // shows that those have run.
    dispatch_async(dispatch_get_main_queue(), [&ran] { ran = true; });
    runMainLoopUntil([&] { return ran; });
}

void drainQueue(const dispatch_queue_t& queue) {
    // An empty synchronous block returns only after every block queued before it on a serial queue
    // has run.
    dispatch_sync(queue, [] {});
}

namespace {
// The view controllers a test made, so that its end can wait for the work they queued.
std::vector<std::weak_ptr<ViewController>>& madeControllers() {
    // Never freed, so it outlives static destruction at exit; the weak pointers keep no controller
    // alive.
    static auto* made = new std::vector<std::weak_ptr<ViewController>>;
    return *made;
}
}  // namespace

std::shared_ptr<ViewController> makeViewController() {
    const NSClass* cls = NSClassFromString("ViewController");
    // Null when no class of that name is registered.
    if (!cls) return nullptr;
    auto controller = std::dynamic_pointer_cast<ViewController>(cls->alloc());
    g_autoptr(GVariant) description = g_variant_parse(
        G_VARIANT_TYPE_VARDICT,
        "{'customClass': <'ViewController'>, 'view': <{'backgroundColor': <(1.0, 1.0, 1.0, 1.0)>, "
        "'subviews': <[{'frame': <(10.0, 10.0, 100.0, 40.0)>}]>}>}",
        nullptr, nullptr, nullptr);
    auto coder = std::make_shared<NSCoder>(description);
    auto made = std::dynamic_pointer_cast<ViewController>(controller->initWithCoder(coder));
    madeControllers().push_back(made);
    return made;
}

void AppTest::SetUp() {
    char* dir = g_dir_make_tmp("brindlewick-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    home_ = dir;
    g_free(dir);
    // Settings go under this test's temporary home, and push and analytics state is reset, so no
    // test sees another's.
    NSUserDefaults::resetStandardUserDefaults(home_ / "settings");
    PushNotifications::reset();
    UsageAnalytics::reset();
}

void AppTest::TearDown() {
    // Work still queued by this test's view controllers runs now, against this test's store.
    drainMainQueue();
    for (const auto& weak : madeControllers()) {
        if (auto controller = weak.lock()) drainQueue(controller->workthread);
    }
    madeControllers().clear();
    drainMainQueue();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

}  // namespace testsupport
