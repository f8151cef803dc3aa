#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "platform/uikit/SingleInstance.h"

using DataDirectoryLock = testsupport::AppTest;

// Held by one process until it ends, however it ends, and not by the programs it starts; the
// holder asking again keeps it.
TEST_F(DataDirectoryLock, IsHeldUntilItsHolderDiesAndNotByItsChildren) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        GPid helper = 0;
        const char* argv[] = {"sleep", "60", nullptr};
        bool held = UIApplicationLockDataDirectory(home_);
        // A helper that keeps every descriptor it was given, as a careless spawner hands them on.
        g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_LEAVE_DESCRIPTORS_OPEN), nullptr,
                      nullptr, &helper, nullptr);
        int answer[2] = {held, helper};
        (void)!write(report[1], answer, sizeof answer);
        pause();
        _exit(0);
    }
    int answer[2] = {0, 0};
    ASSERT_EQ(read(report[0], answer, sizeof answer), ssize_t(sizeof answer));
    close(report[0]);
    close(report[1]);
    EXPECT_TRUE(answer[0]);
    ASSERT_GT(answer[1], 0) << "the helper did not start";

    EXPECT_FALSE(UIApplicationLockDataDirectory(home_)) << "another process holds it";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(kill(answer[1], 0), 0) << "the helper still runs";
    EXPECT_TRUE(UIApplicationLockDataDirectory(home_)) << "free once its holder died";
    EXPECT_TRUE(UIApplicationLockDataDirectory(home_)) << "kept when the holder asks again";
    EXPECT_TRUE(UIApplicationLockDataDirectory(home_ / ".")) << "by any spelling of its path";
    kill(answer[1], SIGKILL);
}

namespace {
// A process that runs `hold` and then waits until it is killed; its pid, once `hold` has run.
pid_t holdInChild(const std::function<void()>& hold) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        hold();
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char done;
    (void)!read(ready[0], &done, 1);
    close(ready[0]);
    close(ready[1]);
    return child;
}
}  // namespace

// Whatever stands at instance.lock, the file earlier versions lock: one process holds the
// directory. A copy of an earlier version, which locks that file alone, holds it too.
TEST_F(DataDirectoryLock, IsOneProcessWhateverStandsAtTheLockFile) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a link to nowhere", [](const fs::path& at) { fs::create_symlink("nowhere", at); }},
        {"a pipe", [](const fs::path& at) { mkfifo(at.c_str(), 0600); }},
        {"a file nobody may open",
         [](const fs::path& at) { close(open(at.c_str(), O_CREAT | O_WRONLY, 0000)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path directory = home_ / c.name;
        fs::create_directory(directory);
        c.make(directory / "instance.lock");
        pid_t holder = holdInChild([&] {
            if (!UIApplicationLockDataDirectory(directory)) _exit(1);
        });
        ASSERT_GT(holder, 0);
        EXPECT_EQ(waitpid(holder, nullptr, WNOHANG), 0) << "the first process holds it";
        EXPECT_FALSE(UIApplicationLockDataDirectory(directory))
            << "a second process is let through";
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }

    fs::path directory = home_ / "earlier";
    fs::create_directory(directory);
    pid_t earlier = holdInChild([&] {
        int fd = open((directory / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
        flock(fd, LOCK_EX | LOCK_NB);
    });
    EXPECT_FALSE(UIApplicationLockDataDirectory(directory)) << "an earlier version's copy runs";
    kill(earlier, SIGKILL);
    waitpid(earlier, nullptr, 0);
    EXPECT_TRUE(UIApplicationLockDataDirectory(directory));
}
