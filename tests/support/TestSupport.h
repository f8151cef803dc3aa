// Shared helpers: a fresh settings store per test, and ways to let queued work run.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/Dispatch.h"

class ViewController;

namespace testsupport {

// Iterates the main context until `done` holds or the time is up; returns `done()`.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Checks `done` every `interval`, without running the main loop, until it holds or the time is up;
// returns `done()`. For what another process or thread does.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));
// The whole content of a file; empty when it cannot be read.
std::string fileContents(const std::filesystem::path& file);
// name -> value of each cookie in a cookie database, read without waiting on its writer; empty when
// it cannot be read now.
std::multimap<std::string, std::string> cookiesInDatabase(const std::filesystem::path& file);
// Lets everything sent to the main queue so far run.
void drainMainQueue();
// Waits until everything sent to a background queue so far has run.
void drainQueue(const dispatch_queue_t& queue);

// Lets file modes bind this thread as they bind any user: root's power to pass them is dropped
// while it lives, and given back at its end.
class ObeyFileModes {
  public:
    ObeyFileModes();
    ~ObeyFileModes();
    ObeyFileModes(const ObeyFileModes&) = delete;
    ObeyFileModes& operator=(const ObeyFileModes&) = delete;
    bool ok() const { return ok_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = true, dropped_ = false;
};

// A view controller made the way the platform makes it, from an interface description.
std::shared_ptr<ViewController> makeViewController();

// Each test gets its own settings file in a folder of its own, removed afterwards.
class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path home_;
};

}  // namespace testsupport
