#include "DataDirectory.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {
// Takes group and other access from a file or folder of ours; links are left alone. Whether it
// had any.
bool restrictToUser(const std::filesystem::path& path, bool follow) {
    struct stat info;
    int found = follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    if (found != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
    if (info.st_uid != getuid() || !(info.st_mode & 077)) return false;
    if (chmod(path.c_str(), info.st_mode & 07700) != 0)
        g_warning("%s stays open to other users: %s", path.c_str(), g_strerror(errno));
    return true;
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
    return base / "brindlewick";
}
}  // namespace

std::filesystem::path platformDataDirectory() {
    platformProtectDataDirectory();
    std::filesystem::path dir = located();
    g_mkdir_with_parents(dir.c_str(), 0700);
    return dir;
}

void platformProtectDataDirectory() {
    static std::once_flag once;
    std::call_once(once, [] {
        umask(077);
        std::filesystem::path dir = located();
        g_mkdir_with_parents(dir.c_str(), 0700);
        // The directory may be a link the user made to a folder elsewhere.
        bool wasOpen = restrictToUser(dir, true);
        // An older version left its files and folders open to others here and one level down
        // (cookie stores, the web engine's data and cache folders); deeper ones lie inside those
        // and are gone through only when the directory itself was open.
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
             it.increment(error)) {
            restrictToUser(it->path(), false);
            if (!wasOpen && it.depth() >= 1) it.disable_recursion_pending();
        }
    });
}
