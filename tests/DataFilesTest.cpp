#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "GameServer.h"
#include "TestSupport.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets the file-creation mask for as long as it lives.
class FileCreationMask {
  public:
    explicit FileCreationMask(mode_t mask) : saved_(umask(mask)) {}
    ~FileCreationMask() { umask(saved_); }
    FileCreationMask(const FileCreationMask&) = delete;
    FileCreationMask& operator=(const FileCreationMask&) = delete;

  private:
    mode_t saved_;
};

// Whether a file under the folder `dir` holds `text`; the folder `skip` is left out.
bool anyFileHolds(const fs::path& dir, const std::string& text, const fs::path& skip = {}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(error)) continue;
        if (testsupport::fileContents(it->path()).find(text) != std::string::npos) return true;
    }
    return false;
}

// Every file and folder under `dir`, `dir` included, that group or others may use: a line each,
// with its mode. What lies inside a folder that they cannot enter is out of their reach, whatever
// its own mode; `dir` itself counts as within reach.
std::string openToOthers(const fs::path& dir) {
    std::string found;
    // The classes (group 070, others 007) that may reach what lies inside `folder`, `folder` being
    // reachable by the classes `reach`.
    std::function<void(const fs::path&, mode_t)> walk = [&](const fs::path& path, mode_t reach) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
        if (info.st_mode & reach) {
            char mode[8];
            g_snprintf(mode, sizeof mode, "%04o ", info.st_mode & 07777);
            found += mode + path.string() + "\n";
        }
        if (!S_ISDIR(info.st_mode)) return;
        mode_t inside = 0;
        if (info.st_mode & S_IXGRP) inside |= reach & 070;
        if (info.st_mode & S_IXOTH) inside |= reach & 007;
        std::error_code error;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            walk(it->path(), inside);
    };
    walk(dir, 077);
    return found;
}

// The same for what lies inside `dir`, a folder that others may enter.
std::string openToOthersInside(const fs::path& dir) {
    std::string found;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        found += openToOthers(it->path());
    return found;
}

// Runs the start's protection of the data directory with the data directory under `home`.
void protectDataDirectoryIn(const fs::path& home) {
    const char* saved = g_getenv("XDG_DATA_HOME");
    std::string before = saved ? saved : "";
    g_setenv("XDG_DATA_HOME", home.c_str(), TRUE);
    // The app's bundle names the data directory.
    NSBundle::setMainBundle(NSBundle::bundleWithPath(fs::path(BRINDLEWICK_E2E_APP).parent_path()));
    platformProtectDataDirectory();
    g_setenv("XDG_DATA_HOME", before.c_str(), TRUE);
}

// Takes from this thread, for as long as it lives, the power to read and search what its owner
// may not (a superuser has it), so that a folder of mode 0000 cannot be read here.
class WithoutReadingOverride {
  public:
    WithoutReadingOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutReadingOverride() { syscall(SYS_capset, &header_, saved_); }
    WithoutReadingOverride(const WithoutReadingOverride&) = delete;
    WithoutReadingOverride& operator=(const WithoutReadingOverride&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
};

}  // namespace

class DataFiles : public testsupport::AppTest {};

// A data directory that another program made open to all, a permissive file-creation mask, a
// page that sets a lasting cookie: nothing the app or its web engine leaves behind is open to other
// users, the older files included.
TEST_F(DataFiles, AreTheUsersAloneWhateverTheMaskAndTheDirectoryWere) {
    const std::string session = "9c1e5b7a3f20d864";
    gameserver::GameServer server;
    gameserver::installDemoGame(server);
    gameserver::Response start;
    start.body = "<html><body><h1>Demo game</h1></body></html>";
    start.setCookies = {"session=" + session + "; Path=/; Max-Age=31536000"};
    server.route("/eu1/index.php", start);

    // What an older version or a restored backup left: folders 0755, files 0644; the cache folder
    // that every program of the user shares is open to all too.
    fs::path data = home_ / "brindlewick", cache = home_ / "cache";
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms(0755));
    NSUserDefaults(data / "push" / "state").setBool(true, "permission");
    fs::create_directories(data / "webkit" / "data" / "storage");
    for (const fs::path& folder : {data, data / "push", data / "webkit", data / "webkit" / "data",
                                   data / "webkit" / "data" / "storage"}) {
        fs::permissions(folder, fs::perms(0755));
    }
    fs::permissions(data / "push" / "state", fs::perms(0644));

    std::optional<testsupport::AppProcess> app;
    {
        FileCreationMask permissive(0);
        app.emplace(home_, server.baseUrl("game.localhost"));
    }
    // The cookie reaches the web engine's store and, once the page has finished, the app's own.
    fs::path engine = data / "webkit";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool stored = false;
    while (!stored && std::chrono::steady_clock::now() < deadline &&
           !app->wait(std::chrono::milliseconds(200))) {
        stored = anyFileHolds(engine, session) && anyFileHolds(data, session, engine);
    }
    app.reset();

    ASSERT_TRUE(server.waitForRequests("/eu1/index.php", 1, std::chrono::seconds(0)))
        << "the start page was never asked for";
    ASSERT_TRUE(stored) << "the session cookie never reached both cookie stores";
    std::string open = openToOthers(data) + openToOthersInside(cache);
    EXPECT_TRUE(open.empty()) << "open to others:\n" << open;
}

// An older version made the directory user-only but left its files and folders open to others;
// a file the user linked in from elsewhere is no file of the app's.
TEST_F(DataFiles, AnOlderVersionsFilesAreMadeTheUsersAtStart) {
    fs::path data = home_ / "brindlewick";
    fs::create_directories(data / "webkit" / "cache");
    fs::permissions(data, fs::perms(0700));
    for (const fs::path& folder : {data / "webkit", data / "webkit" / "cache"}) {
        fs::permissions(folder, fs::perms(0755));
    }
    for (const fs::path& file :
         {data / "cookies.txt", data / "webkit" / "cookies.sqlite", home_ / "elsewhere"}) {
        std::ofstream(file) << "session=9c1e5b7a3f20d864";
        fs::permissions(file, fs::perms(0644));
    }
    fs::create_symlink(home_ / "elsewhere", data / "linked");

    protectDataDirectoryIn(home_);

    EXPECT_EQ(openToOthers(data), "");
    EXPECT_EQ(fs::status(home_ / "elsewhere").permissions(), fs::perms(0644))
        << "a linked file is left as it was";
    // What is made from now on is the user's alone too.
    std::ofstream(data / "new") << "x";
    fs::create_directory(data / "newfolder");
    EXPECT_EQ(openToOthers(data), "");
}

// Folders the user cannot read, among open ones: they are left as they are, and everything else
// is made the user's.
TEST_F(DataFiles, FoldersThatCannotBeReadAreLeftAndTheRestMadeTheUsers) {
    fs::path data = home_ / "brindlewick";
    std::vector<fs::path> unreadable;
    for (int i = 0; i < 20; ++i) {
        fs::path folder = data / ("folder" + std::to_string(i));
        fs::create_directories(folder / "inner");
        std::ofstream(folder / "file") << "x";
        fs::permissions(folder / "file", fs::perms(0644));
        fs::permissions(folder / "inner", fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
        if (i % 7 == 3) unreadable.push_back(folder);
    }
    for (const auto& folder : unreadable) fs::permissions(folder, fs::perms(0000));
    fs::permissions(data, fs::perms(0755));

    {
        WithoutReadingOverride asTheUser;
        protectDataDirectoryIn(home_);
    }
    for (const auto& folder : unreadable) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0000)) << folder;
        fs::permissions(folder, fs::perms(0700));
    }
    EXPECT_EQ(openToOthersInside(data), "");
}

// A link swapped in between a look at a file and the change of its mode: the file the link leads
// to, outside the data directory, keeps its mode. Each sweep runs in a process of its own while
// the names flip between files of the app's and links to the outside file.
TEST_F(DataFiles, ALinkSwappedInDuringTheSweepIsNotFollowed) {
    fs::path data = home_ / "brindlewick", outside = home_ / "outside";
    fs::create_directories(data);
    std::ofstream(outside) << "the user's";
    fs::permissions(outside, fs::perms(0644));
    std::vector<std::pair<fs::path, fs::path>> pairs;
    std::vector<int> files;
    for (int i = 0; i < 16; ++i) {
        fs::path file = data / ("file" + std::to_string(i)),
                 link = data / ("link" + std::to_string(i));
        std::ofstream(file) << "x";
        fs::create_symlink(outside, link);
        files.push_back(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        pairs.emplace_back(file, link);
    }
    std::atomic<bool> stop = false;
    std::thread racer([&] {
        while (!stop) {
            for (size_t i = 0; i < pairs.size(); ++i) {
                fchmod(files[i], 0644);
                renameat2(AT_FDCWD, pairs[i].first.c_str(), AT_FDCWD, pairs[i].second.c_str(),
                          RENAME_EXCHANGE);
            }
        }
    });
    int sweeps = 0;
    for (; sweeps < 100 && fs::status(outside).permissions() == fs::perms(0644); ++sweeps) {
        pid_t sweep = fork();
        if (sweep == 0) {
            protectDataDirectoryIn(home_);
            _exit(0);
        }
        waitpid(sweep, nullptr, 0);
    }
    stop = true;
    racer.join();
    for (int fd : files) close(fd);
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0644))
        << "after " << sweeps << " sweeps";
}

// A file where a folder of the app's should be. In place of the data directory, or of a folder
// above it, it is the user's: the app says which folder it cannot make and why, and ends before
// anything of it runs. In place of one of the web engine's folders it is a leftover of the app's:
// set aside, and the app starts.
TEST_F(DataFiles, AFileInPlaceOfAFolderIsNamedOrSetAside) {
    struct Case {
        const char* file;      // under the home
        const char* dataHome;  // XDG_DATA_HOME under the home
        bool starts;
    };
    const Case cases[] = {
        {"brindlewick", "", false},
        {"share", "share", false},
        {"brindlewick/webkit", "", true},
        {"brindlewick/webkit/data", "", true},
        {"brindlewick/webkit/cache", "", true},
    };
    gameserver::GameServer server;
    gameserver::installDemoGame(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path home = home_ / std::to_string(&c - cases), blocked = home / c.file;
        fs::path data = home / c.dataHome / "brindlewick";
        // No accessibility bus: it would outlive the home it was started for.
        std::map<std::string, std::string> env = {{"GTK_A11Y", "none"}};
        if (*c.dataHome) env["XDG_DATA_HOME"] = (home / c.dataHome).string();
        fs::create_directories(blocked.parent_path());
        // Nobody answers a prompt on a virtual display: the answer is already remembered.
        if (c.starts) NSUserDefaults(data / "push" / "state").setBool(true, "permission");
        std::ofstream(blocked) << "kept";
        fs::permissions(blocked, fs::perms(0644));

        testsupport::AppProcess app(home, server.baseUrl("game.localhost"), env);
        if (!c.starts) {
            auto status = app.wait(60s);
            ASSERT_TRUE(status.has_value()) << "the app runs";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
            EXPECT_NE(app.errors().find("cannot make the data directory " + data.string() + ": " +
                                        blocked.string() + " is no folder"),
                      std::string::npos)
                << app.errors();
            EXPECT_EQ(app.output(), "") << "nothing of the app ran";
            EXPECT_EQ(testsupport::fileContents(blocked), "kept");
            EXPECT_EQ(fs::status(blocked).permissions(), fs::perms(0644)) << "left as it was";
            continue;
        }
        bool stored = testsupport::waitUntil(
            [&] {
                return app.wait(0ms) ||
                       testsupport::fileContents(data / "settings").find("lasturl") !=
                           std::string::npos;
            },
            90s, 50ms);
        EXPECT_TRUE(stored) << "the first page never finished";
        EXPECT_FALSE(app.wait(0ms).has_value()) << app.errors();
        EXPECT_TRUE(fs::is_directory(blocked));
        std::string aside;
        for (const auto& entry : fs::directory_iterator(blocked.parent_path())) {
            if (entry.path().filename().string().starts_with(blocked.filename().string() +
                                                             ".corrupt-"))
                aside = entry.path().string();
        }
        EXPECT_EQ(testsupport::fileContents(aside), "kept") << "set aside: " << aside;
        EXPECT_NE(app.errors().find("moved aside to " + aside), std::string::npos) << app.errors();
    }
}
