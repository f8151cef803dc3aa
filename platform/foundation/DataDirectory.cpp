#include "DataDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "NSBundle.h"
#include "SetAside.h"

namespace {
// Takes group and other access from a file or folder of ours, through a descriptor of it. Whether
// it had any.
bool restrictToUser(int fd, const std::filesystem::path& shown) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
    if (info.st_uid != getuid() || !(info.st_mode & 077)) return false;
    if (fchmod(fd, info.st_mode & 07700) != 0)
        g_warning("%s stays open to other users: %s", shown.c_str(), g_strerror(errno));
    return true;
}

// An entry of the folder `dir` that is a file or a folder, opened as it is: a link is not
// followed, and a pipe or device is not opened at all (nor waited on, should one be swapped in).
// -1 for anything else and for what cannot be opened.
int openEntry(int dir, const char* name) {
    struct stat info;
    if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (S_ISDIR(info.st_mode)) {
        flags |= O_DIRECTORY;
    } else if (!S_ISREG(info.st_mode)) {
        return -1;
    }
    return openat(dir, name, flags);
}

// Restricts what lies in the folder open at `dir` (which this closes), and below it while `depth`
// is above 0. What cannot be read is left as it is, and the rest is gone through.
void restrictEntries(int dir, const std::filesystem::path& shown, int depth) {
    DIR* entries = fdopendir(dir);
    if (!entries) {
        close(dir);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        int fd = openEntry(dirfd(entries), entry->d_name);
        if (fd < 0) continue;
        restrictToUser(fd, shown / name);
        struct stat info;
        if (depth > 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            restrictEntries(fd, shown / name, depth - 1);
        } else {
            close(fd);
        }
    }
    closedir(entries);
}

bool isFolder(const std::filesystem::path& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folder `path` unless there is one; errno tells why not.
bool makeFolder(const std::filesystem::path& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    int why = errno;
    if (isFolder(path)) return true;
    errno = why == EEXIST ? ENOTDIR : why;
    return false;
}

[[noreturn]] void cannotMake(const char* what, const std::filesystem::path& folder,
                             const std::string& reason) {
    g_printerr("%s: cannot make %s %s: %s\n", program_invocation_short_name, what, folder.c_str(),
               reason.c_str());
    std::exit(1);
}

// Why `blocked`, the folder or one on the way there, could not be made.
std::string blockedBecause(const std::filesystem::path& blocked, int why) {
    struct stat info;
    if (why == ENOTDIR && lstat(blocked.c_str(), &info) == 0)
        return blocked.string() + " is no folder";
    return blocked.string() + ": " + g_strerror(why);
}

// Read each time, so that a test that points XDG_DATA_HOME elsewhere is followed.
std::filesystem::path located() {
    const char* xdg = g_getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && g_path_is_absolute(xdg)) {
        base = xdg;
    } else {
        base = std::filesystem::path(g_get_home_dir()) / ".local" / "share";
    }
    return base / platformDataDirectoryName();
}
}  // namespace

std::string platformDataDirectoryName() {
    gchar* lower = g_utf8_strdown(NSBundle::mainBundle()->bundleName().c_str(), -1);
    std::string name = lower;
    g_free(lower);
    return name;
}

std::filesystem::path platformDataDirectory() {
    platformProtectDataDirectory();
    std::filesystem::path dir = located(), made;
    // Whatever stands in its place is left alone: it lies in the user's own folders.
    for (const auto& part : dir) {
        made /= part;
        if (!makeFolder(made)) cannotMake("the data directory", dir, blockedBecause(made, errno));
    }
    return dir;
}

std::filesystem::path platformDataFolder(const std::filesystem::path& relative) {
    std::filesystem::path folder = platformDataDirectory();
    for (const auto& part : relative) {
        folder /= part;
        struct stat info;
        if (isFolder(folder) || lstat(folder.c_str(), &info) != 0) {
            // A folder, or a link the user made to one elsewhere; or nothing yet.
        } else if (auto aside = platformMoveAside(folder)) {
            g_warning("%s was no folder; moved aside to %s", folder.c_str(), aside->c_str());
        } else {
            cannotMake(
                "the folder", folder,
                std::string("it is no folder and cannot be moved aside: ") + g_strerror(errno));
        }
        if (!makeFolder(folder)) cannotMake("the folder", folder, g_strerror(errno));
    }
    return folder;
}

void platformProtectDataDirectory() {
    static std::once_flag once;
    std::call_once(once, [] {
        umask(077);
        std::filesystem::path dir = located();
        g_mkdir_with_parents(dir.c_str(), 0700);
        // The directory may be a link the user made to a folder elsewhere; a directory that could
        // not be made is reported where it is used.
        int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return;
        bool wasOpen = restrictToUser(top, dir);
        // An older version left its files and folders open to others here and one level down
        // (cookie stores, the web engine's data and cache folders); deeper ones lie inside those
        // and are gone through only when the directory itself was open.
        restrictEntries(top, dir, wasOpen ? INT_MAX : 1);
    });
}
