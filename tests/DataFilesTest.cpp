#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "AppProcess.h"
#include "GameServer.h"
#include "TestSupport.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/NSUserDefaults.h"

namespace fs = std::filesystem;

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

    const char* saved = g_getenv("XDG_DATA_HOME");
    std::string before = saved ? saved : "";
    g_setenv("XDG_DATA_HOME", home_.c_str(), TRUE);
    platformProtectDataDirectory();
    g_setenv("XDG_DATA_HOME", before.c_str(), TRUE);

    EXPECT_EQ(openToOthers(data), "");
    EXPECT_EQ(fs::status(home_ / "elsewhere").permissions(), fs::perms(0644))
        << "a linked file is left as it was";
    // What is made from now on is the user's alone too.
    std::ofstream(data / "new") << "x";
    fs::create_directory(data / "newfolder");
    EXPECT_EQ(openToOthers(data), "");
}
