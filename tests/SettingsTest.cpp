/*
 * Tests the on-disk settings store. Values keep their kinds across a reopen, with owner-only modes
 * on the folder and file. A damaged or unusable file is set aside or left alone. Opening removes
 * stale temporary files from earlier writes while keeping lookalikes. Writes from many threads all
 * land, and a writer killed mid-write still leaves a readable store. ObeyFileModes drops root's
 * power to override file permissions, so the mode-000 and read-only-folder cases behave for root
 * as for other users. DamagedStore runs each damaged shape once with a writable folder and once
 * with a read-only one.
 */
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "ReportingChild.h"
#include "TestSupport.h"
#include "platform/foundation/NSUserDefaults.h"

namespace fs = std::filesystem;

class Settings : public testsupport::AppTest {
  protected:
    // The store lives at home_/store/settings, one level below the fixture's home.
    fs::path file() const { return home_ / "store" / "settings"; }
};

// Writes an integer, a double, a string, a bool and a removed key, then checks them through a
// second store opened on the same file.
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
    // The folder must be 0700 and the file 0600.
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
    // stringForKey does not turn an integer into text, and integerForKey gives 0 for a key that is
    // absent.
    EXPECT_FALSE(reopened.stringForKey("readyfornewad").has_value()) << "a number is no text";
    EXPECT_EQ(reopened.integerForKey("missing"), 0);
}

namespace {

// Lets file modes bind this thread as they bind any user: root's power to pass them is dropped
// while it lives, and given back at its end.
class ObeyFileModes {
  public:
    // For a user who is not root nothing changes and ok_ stays true. If capget fails, ok_ is false
    // and nothing is dropped.
    ObeyFileModes() {
        if (geteuid() != 0) return;
        if (syscall(SYS_capget, &header_, saved_) != 0) {
            ok_ = false;
            return;
        }
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32, so they sit in the first data word; only the
        // effective set loses them, while permitted keeps them so the destructor can restore them.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok_ = syscall(SYS_capset, &header_, reduced) == 0;
        // dropped_ is set only on success, so the destructor restores only what was actually
        // changed.
        dropped_ = ok_;
    }
    ~ObeyFileModes() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    bool ok() const { return ok_; }

  private:
    // Version 3 uses two data words, and pid 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = true, dropped_ = false;
};

// Valid stored text with one lasturl value; no damaged shape may let this value show through the
// store.
const std::string kStoredText = "{'lasturl': <'http://kept.example/'>}";

struct DamagedShape {
    const char* name;
    fs::file_type type;
    std::function<void(const fs::path&)> make;
    // Compared with what the set-aside or untouched entry holds afterwards.
    std::string content;  // of the file, or of the one file inside a directory
};

const DamagedShape kShapes[] = {
    {"Unreadable", fs::file_type::regular,
     [](const fs::path& p) {
         std::ofstream(p) << kStoredText;
         // Mode none makes the file unreadable to any user who cannot override modes.
         fs::permissions(p, fs::perms::none);
     },
     kStoredText},
    {"Directory", fs::file_type::directory,
     [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "inside") << "kept";
     },
     "kept"},
    {"NamedPipe", fs::file_type::fifo, [](const fs::path& p) { mkfifo(p.c_str(), 0600); }, ""},
    {"Truncated", fs::file_type::regular,
     [](const fs::path& p) { std::ofstream(p) << "{'lasturl': <'http://x"; },
     "{'lasturl': <'http://x"},
    {"NotText", fs::file_type::regular,
     [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string("\xff\xfe\0g", 4); },
     std::string("\xff\xfe\0g", 4)},
    {"Empty", fs::file_type::regular, [](const fs::path& p) { std::ofstream{p}; }, ""},
};

// Prints only the name, so test names and failures stay short.
void PrintTo(const DamagedShape& shape, std::ostream* out) {
    *out << shape.name;
}

// What a regular file holds, or the one file inside a directory; nothing for other kinds (a pipe
// is never opened).
std::string contentOf(const fs::path& p) {
    // symlink_status is used so a link is never followed.
    fs::path file = fs::is_directory(fs::symlink_status(p)) ? p / "inside" : p;
    if (!fs::is_regular_file(fs::symlink_status(file))) return "";
    // Gives the file back owner read and write so the Unreadable shape can be read back.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return testsupport::fileContents(file);
}

}  // namespace

class DamagedStore : public Settings,
                     public testing::WithParamInterface<std::tuple<DamagedShape, bool>> {};

// A file in the store's place that cannot be used as the store is never overwritten, never
// waited on: it is set aside, or, where its folder does not let it move, left as it is while the
// store keeps this run's settings in memory.
TEST_P(DamagedStore, IsSetAsideOrLeftAloneAndTheStoreStartsEmpty) {
    // folderWritable decides whether the store can move the damaged entry aside.
    const auto& [shape, folderWritable] = GetParam();
    fs::path dir = file().parent_path();
    fs::create_directories(dir);
    shape.make(file());
    struct stat before;
    // lstat records the entry's inode and mode before the store opens. The read-only case later
    // proves with these that the very same entry is still there, unchanged.
    ASSERT_EQ(lstat(file().c_str(), &before), 0);
    {
        ObeyFileModes obey;
        if (!obey.ok()) GTEST_SKIP() << "cannot give up the power to pass file modes";
        // Some environments still read a mode-000 file after the drop, and then the Unreadable
        // case cannot test anything.
        if (std::string_view(shape.name) == "Unreadable") {
            int fd = open(file().c_str(), O_RDONLY);
            if (fd >= 0) {
                close(fd);
                GTEST_SKIP() << "this user reads a file of mode 000";
            }
        }
        // Read and execute only: the store can still look inside the folder but can neither rename
        // nor create entries there.
        if (!folderWritable) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

        NSUserDefaults store(file());
        EXPECT_FALSE(store.valueForKey("lasturl").has_value());
        store.setInteger(3, "claimreward");
        EXPECT_EQ(store.integerForKey("claimreward"), 3) << "kept at least in memory";
        // A second store sees 3 only if the write reached disk; in a read-only folder the value
        // lives only in the first store's memory, so the second reads 0.
        EXPECT_EQ(NSUserDefaults(file()).integerForKey("claimreward"), folderWritable ? 3 : 0);
        // Restores the folder's full owner mode before the block ends, so the listing below can
        // read it.
        fs::permissions(dir, fs::perms::owner_all);
    }

    std::vector<fs::path> aside, others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        // Set-aside entries are named settings.corrupt- followed by a suffix. Any other name
        // besides settings itself counts as a stray file.
        if (name.starts_with("settings.corrupt-")) {
            aside.push_back(entry.path());
        } else if (name != "settings") {
            others.push_back(entry.path());
        }
    }
    // gtest builds the streamed message only on failure, so others.front() is read only when
    // others is non-empty.
    EXPECT_TRUE(others.empty()) << others.front();
    if (folderWritable) {
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::symlink_status(aside[0]).type(), shape.type);
        EXPECT_EQ(contentOf(aside[0]), shape.content);
        // With a writable folder, the write above leaves a new regular file in the store's place.
        EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular);
    } else {
        EXPECT_TRUE(aside.empty());
        struct stat after;
        ASSERT_EQ(lstat(file().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, untouched";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(contentOf(file()), shape.content);
    }
}

// A read-only-folder instance has the suffix InAReadOnlyFolder added to the shape's name.
INSTANTIATE_TEST_SUITE_P(Shapes, DamagedStore,
                         testing::Combine(testing::ValuesIn(kShapes), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "" : "InAReadOnlyFolder");
                         });

TEST_F(Settings, AnOpenRemovesTheStoresStaleTemporaryFilesAndNothingElse) {
    fs::path dir = file().parent_path();
    fs::create_directories(dir / "sub");
    std::ofstream(file()) << kStoredText;
    // Made from the template that the store's writes use.
    std::vector<fs::path> stale;
    for (int i = 0; i < 3; ++i) {
        // g_mkstemp_full replaces the six X's with six characters and creates the file with mode
        // 0600, the same shape a killed write leaves behind.
        std::string name = file().string() + ".XXXXXX";
        int fd = g_mkstemp_full(name.data(), O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "{'lasturl'", 10), 10);
        close(fd);
        stale.push_back(name);
    }
    std::vector<fs::path> kept;
    // These names must survive: five or seven characters after the dot, a hyphen among six, the
    // set-aside name, other prefixes and a subfolder. The directory and the symlink below do match
    // the six-character pattern but are not regular files.
    for (const char* name :
         {"settings.Ab1Cd", "settings.Ab12Cd3", "settings.Ab-2Cd", "settings.corrupt-1765800000",
          "state.Ab12Cd", "xsettings.Ab12Cd", "sub/settings.Ab12Cd"}) {
        std::ofstream(dir / name) << "kept";
        kept.push_back(dir / name);
    }
    fs::create_directory(dir / "settings.Dir123");
    fs::create_symlink("sub", dir / "settings.Lnk123");
    kept.push_back(dir / "settings.Dir123");
    kept.push_back(dir / "settings.Lnk123");

    NSUserDefaults store(file());
    // The real store is still read normally alongside the cleanup.
    EXPECT_EQ(store.stringForKey("lasturl"), "http://kept.example/");
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
}

// Eight threads each write their own key 25 times, reading a neighbour's key between writes. After
// a reopen every key must hold 24, its last written value.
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
        SCOPED_TRACE("round " + std::to_string(round));
        // The child writes in an endless loop until the parent kills it.
        testsupport::ReportingChild child([&](int fd) {
            NSUserDefaults store(file());
            // A 4000-character value makes each saved store several kilobytes, so a kill can land
            // partway through a write.
            std::string big(4000, 'x');
            for (int64_t i = 0;; ++i) {
                store.setValue(big + std::to_string(i), "lasturl");
                // Reports only after the first write returns, so a complete store exists before
                // the kill can land.
                if (i == 0) testsupport::report(fd, "stored\n");
                store.setInteger(i, "reviewWorthyActionCount");
            }
        });
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitFor("stored\n")) << "the writer stored nothing";
        // Round 0 kills at once and round 4 after 40 ms, spreading the kill over different points
        // among the writes.
        g_usleep(round * 10000);  // the kill lands ever later among the writes
        // WIFSIGNALED is true only if the child died of the signal rather than exiting on its own.
        EXPECT_TRUE(WIFSIGNALED(child.end(SIGKILL))) << "the writer ended before its kill";
        NSUserDefaults store(file());
        EXPECT_TRUE(fs::exists(file())) << "the store was readable, so it is not set aside";
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            // Matches only the temporary-file shape, settings. followed by exactly six letters or
            // digits.
            EXPECT_FALSE(std::regex_match(entry.path().filename().string(),
                                          std::regex("settings\\.[A-Za-z0-9]{6}")))
                << "a killed write's temporary file outlives the next open: " << entry.path();
        }
        auto text = store.stringForKey("lasturl");
        ASSERT_TRUE(text.has_value());
        // Whichever write last completed, lasturl must start with the 4000 x's, so the reopened
        // store is a whole one.
        EXPECT_TRUE(text->starts_with(std::string(4000, 'x')));
    }
}
