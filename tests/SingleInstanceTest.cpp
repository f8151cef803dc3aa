#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
