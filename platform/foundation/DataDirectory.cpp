#include "DataDirectory.h"

#include <glib.h>

std::filesystem::path platformDataDirectory() {
    // Read each time, so that a test that points XDG_DATA_HOME elsewhere is followed.
    const char* xdg = g_getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && g_path_is_absolute(xdg)) {
        base = xdg;
    } else {
        base = std::filesystem::path(g_get_home_dir()) / ".local" / "share";
    }
    std::filesystem::path dir = base / "brindlewick";
    g_mkdir_with_parents(dir.c_str(), 0700);
    return dir;
}
