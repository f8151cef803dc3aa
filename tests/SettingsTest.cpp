#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/foundation/NSUserDefaults.h"

namespace fs = std::filesystem;

class Settings : public testsupport::AppTest {
  protected:
    fs::path file() const { return home_ / "store" / "settings"; }
};

TEST_F(Settings, KeepKindsApartAcrossAReopen) {
    {
        NSUserDefaults store(file());
        store.setValue(int64_t(1), "readyfornewad");
        store.setValue(1765800000.0, "lastadtime");
        store.setValue(std::string("https://game.example.com/eu1/index.php?a=1&b=ü"), "lasturl");
        store.setValue(true, "flag");
        store.setValue(int64_t(5), "gone");
        store.setObject(std::nullopt, "gone");
    }
    EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    NSUserDefaults reopened(file());
    EXPECT_EQ(reopened.valueForKey("readyfornewad"), NSPropertyListValue(int64_t(1)));
    EXPECT_EQ(reopened.valueForKey("lastadtime"), NSPropertyListValue(1765800000.0));
    EXPECT_EQ(reopened.stringForKey("lasturl"), "https://game.example.com/eu1/index.php?a=1&b=ü");
    EXPECT_EQ(reopened.valueForKey("flag"), NSPropertyListValue(true));
    EXPECT_FALSE(reopened.valueForKey("gone").has_value());
    EXPECT_FALSE(reopened.stringForKey("readyfornewad").has_value()) << "a number is no text";
    EXPECT_EQ(reopened.integerForKey("missing"), 0);
}

TEST_F(Settings, ADamagedFileIsSetAsideAndTheStoreStartsEmpty) {
    fs::create_directories(file().parent_path());
    for (const std::string& damage :
         {std::string("{'lasturl': <'http://x"), std::string("\xff\xfe\x00garbage", 10)}) {
        std::ofstream(file(), std::ios::binary) << damage;
        NSUserDefaults store(file());
        EXPECT_FALSE(store.valueForKey("lasturl").has_value());
        EXPECT_FALSE(fs::exists(file()));
        store.setInteger(3, "claimreward");
        EXPECT_EQ(NSUserDefaults(file()).integerForKey("claimreward"), 3);
        fs::remove(file());
    }
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
        if (entry.path().filename().string().starts_with("settings.corrupt-")) ++aside;
    }
    EXPECT_GE(aside, 1);
}

TEST_F(Settings, WritesFromManyThreadsAllLand) {
    NSUserDefaults store(file());
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                store.setInteger(i, "key" + std::to_string(t));
                (void)store.valueForKey("key" + std::to_string((t + 1) % 8));
            }
        });
    }
    for (auto& w : writers) w.join();
    NSUserDefaults reopened(file());
    for (int t = 0; t < 8; ++t) EXPECT_EQ(reopened.integerForKey("key" + std::to_string(t)), 24);
}

TEST_F(Settings, AKilledWriterNeverLeavesAHalfWrittenStore) {
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NSUserDefaults store(file());
            std::string big(4000, 'x');
            for (int64_t i = 0;; ++i) {
                store.setValue(big + std::to_string(i), "lasturl");
                store.setInteger(i, "reviewWorthyActionCount");
            }
        }
        g_usleep(30000 + round * 20000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (!fs::exists(file())) continue;
        NSUserDefaults store(file());
        EXPECT_TRUE(fs::exists(file())) << "the store was readable, so it is not set aside";
        auto text = store.stringForKey("lasturl");
        ASSERT_TRUE(text.has_value()) << "round " << round;
        EXPECT_TRUE(text->starts_with(std::string(4000, 'x')));
    }
}
