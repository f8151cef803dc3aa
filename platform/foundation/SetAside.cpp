/*
 * Moves an unusable file, and the companion files named after it, to a fresh
 * "<path>.corrupt-<seconds>" name and reports the outcome as a warning. platformMoveAside picks
 * the name and does the renames, and platformSetAside wraps it with the warning.
 */
#include "SetAside.h"

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

namespace {
bool exists(const std::string& path) {
    struct stat st;
    // lstat is used, so a dangling link still counts as taken.
    return lstat(path.c_str(), &st) == 0;
}
}  // namespace

std::optional<std::filesystem::path> platformMoveAside(const std::filesystem::path& path,
                                                       const std::vector<std::string>& companions) {
    // g_get_real_time is in microseconds, so dividing by one million gives whole seconds. Every
    // try in this call shares that stamp.
    std::string stamp = path.string() + ".corrupt-" + std::to_string(g_get_real_time() / 1000000);
    // Tries the stamp, then stamp-1 to stamp-99. A name is taken when it, or any companion name
    // built from it, exists.
    for (int n = 0; n < 100; ++n) {
        std::string aside = n == 0 ? stamp : stamp + "-" + std::to_string(n);
        bool taken = exists(aside);
        for (const auto& suffix : companions) taken = taken || exists(aside + suffix);
        if (taken) continue;
        // The companions first: the file itself stays in place, still marking the set as damaged,
        // until all of them have gone.
        for (const auto& suffix : companions) {
            std::string companion = path.string() + suffix;
            if (exists(companion) && g_rename(companion.c_str(), (aside + suffix).c_str()) != 0)
                return std::nullopt;
        }
        // A failed rename ends the call with g_rename's errno, and companions already renamed stay
        // at their new names.
        if (g_rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
        return aside;
    }
    errno = EEXIST;
    return std::nullopt;
}

bool platformSetAside(const std::filesystem::path& file, const std::string& what,
                      const std::string& fault, const std::vector<std::string>& companions) {
    if (auto aside = platformMoveAside(file, companions)) {
        g_warning("%s %s cannot be used (%s); moved aside to %s", what.c_str(), file.c_str(),
                  fault.c_str(), aside->c_str());
        return true;
    }
    g_warning(
        "%s %s cannot be used (%s) nor moved aside (%s); left as it is, kept in memory only "
        "for this run",
        what.c_str(), file.c_str(), fault.c_str(), g_strerror(errno));
    return false;
}
