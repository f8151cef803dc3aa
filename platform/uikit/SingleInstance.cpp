#include "SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "UIApplication.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/NSBundle.h"

namespace {

struct Claim {
    int lock = -1;         // the data directory itself, locked
    int earlierLock = -1;  // its instance.lock, which earlier versions lock instead
    GDBusConnection* bus = nullptr;
    guint watch = 0;                      // on the name, while this copy waits for it
    GApplication* application = nullptr;  // this copy's presence on the bus, registered once free
};

Claim& held() {
    static auto* claim = new Claim;
    return *claim;
}

// How long a start waits for the running copy to answer.
constexpr int answerMilliseconds = 5000;

// A session bus that is already there; none is started on demand (no autolaunch). "disabled:"
// is GLib's address for no bus at all.
bool sessionBusAvailable() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && g_str_has_prefix(address, "disabled:")) return false;
    if (address && *address) return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

GDBusConnection* sessionBus() {
    if (!sessionBusAvailable()) return nullptr;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_message("not on the session bus: %s", error->message);
        g_error_free(error);
    }
    return bus;
}

// Where an application with that name answers on the bus.
std::string objectPath(const std::string& id) {
    std::string path = "/" + id;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

void bringWindowsToFront(GApplication*, gpointer) {
    for (const auto& window : UIApplication::sharedApplication()->windows()) {
        if (GtkWindow* gtkWindow = window->gtkWindow()) gtk_window_present(gtkWindow);
    }
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        answerMilliseconds, nullptr, nullptr);
    if (!reply) return true;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Takes the name while nobody has it; called again each time it is let go.
void takeName(GDBusConnection* bus, const gchar* name, gpointer) {
    auto& claim = held();
    GApplication* app = claim.application;
    if (!app || g_application_get_is_registered(app) || !bus || g_dbus_connection_is_closed(bus) ||
        nameHasOwner(bus, name))
        return;
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        g_message("not on the session bus: %s", error->message);
        g_error_free(error);
        return;
    }
    // Taken just before us: the application stands for that copy now and cannot take the name.
    if (g_application_get_is_remote(app)) g_message("%s was taken by another process", name);
}

// This copy answers later starts that reach it over the bus, as soon as the name is free.
void answerOnBus(GApplication* application) {
    auto& claim = held();
    if (claim.bus || !application) return;
    claim.bus = sessionBus();
    if (!claim.bus) return;
    claim.application = G_APPLICATION(g_object_ref(application));
    g_signal_connect(application, "activate", G_CALLBACK(bringWindowsToFront), nullptr);
    const char* id = g_application_get_application_id(application);
    takeName(claim.bus, id, nullptr);
    claim.watch = g_bus_watch_name_on_connection(claim.bus, id, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 nullptr, takeName, nullptr, nullptr);
}

void leaveBus() {
    auto& claim = held();
    if (claim.watch) g_bus_unwatch_name(claim.watch);
    claim.watch = 0;
    if (claim.application)
        g_signal_handlers_disconnect_by_func(claim.application, (gpointer)bringWindowsToFront,
                                             nullptr);
    g_clear_object(&claim.application);
    g_clear_object(&claim.bus);
}

enum class Asked { answered, silent, unreached };

// Asks the copy that runs to come to the front, as a launcher does: this start never owns the
// name, so it cannot stand in the way of the copy that holds the lock.
Asked activateRunningCopy(const std::string& id) {
    GDBusConnection* bus = sessionBus();
    if (!bus) return Asked::unreached;
    gint64 deadline = g_get_monotonic_time() + gint64(answerMilliseconds) * 1000;
    Asked asked = Asked::unreached;
    for (;;) {
        int left = int((deadline - g_get_monotonic_time()) / 1000);
        if (left <= 0) break;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, id.c_str(), objectPath(id).c_str(), "org.freedesktop.Application", "Activate",
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, left, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            asked = Asked::answered;
            break;
        }
        // The copy that holds the lock may be about to take the name.
        bool nobodyThere = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        bool timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_error_free(error);
        if (timedOut) asked = Asked::silent;
        if (!nobodyThere) break;
        g_usleep(100 * 1000);
    }
    g_object_unref(bus);
    return asked;
}

// 0 when this process holds the lock on `directory` (already, or now); EWOULDBLOCK when another
// process does; another errno when it cannot be taken.
int lockDirectory(const std::filesystem::path& directory) {
    auto& claim = held();
    // The same directory, however its path is spelt: a second lock on it from this process would
    // fail.
    struct stat mine, there;
    if (claim.lock >= 0 && fstat(claim.lock, &mine) == 0 && stat(directory.c_str(), &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
        return 0;
    }
    // On the directory itself, which nothing can stand in the place of once it is there.
    // Close-on-exec: the web engine's helper processes must not keep the lock of a copy that died.
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int why = errno;
        close(fd);
        return why;
    }
    // A copy of an earlier version locks only instance.lock; it is locked too where it is a file.
    std::filesystem::path file = directory / "instance.lock";
    struct stat st;
    int earlier = -1;
    if (lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        earlier = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    }
    if (earlier >= 0 && flock(earlier, LOCK_EX | LOCK_NB) != 0) {
        int why = errno;
        close(earlier);
        earlier = -1;
        if (why == EWOULDBLOCK) {
            close(fd);
            return why;
        }
    }
    if (claim.lock >= 0) close(claim.lock);
    if (claim.earlierLock >= 0) close(claim.earlierLock);
    leaveBus();
    claim.lock = fd;
    claim.earlierLock = earlier;
    return 0;
}

}  // namespace

std::string UIApplicationBusName(const std::filesystem::path& directory) {
    std::error_code ignored;
    auto canonical = std::filesystem::weakly_canonical(directory, ignored);
    if (canonical.empty()) canonical = directory;
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical.c_str(), -1);
    std::string id = NSBundle::mainBundle()->bundleIdentifier() + ".d" + std::string(digest, 16);
    g_free(digest);
    return id;
}

bool UIApplicationLockDataDirectory(const std::filesystem::path& directory) {
    return lockDirectory(directory) == 0;
}

void UIApplicationClaimDataDirectory(GApplication* application, const std::string& programName) {
    std::filesystem::path directory = platformDataDirectory();
    std::string name = std::filesystem::path(programName).filename().string();
    if (name.empty()) name = "the app";
    int locked = lockDirectory(directory);
    if (locked == 0) {
        answerOnBus(application);
        return;
    }
    if (locked != EWOULDBLOCK) {
        g_printerr("%s: cannot lock %s (%s); not starting\n", name.c_str(), directory.c_str(),
                   g_strerror(locked));
        std::exit(1);
    }
    switch (activateRunningCopy(UIApplicationBusName(directory))) {
        case Asked::answered:
            g_printerr("%s: already running for %s; asked it to come to the front\n", name.c_str(),
                       directory.c_str());
            std::exit(0);
        case Asked::silent:
            g_printerr(
                "%s: another copy is running for %s but does not answer within %d s; not "
                "starting a second one\n",
                name.c_str(), directory.c_str(), answerMilliseconds / 1000);
            std::exit(1);
        case Asked::unreached:
            break;
    }
    g_printerr("%s: another copy is running for %s; not starting a second one\n", name.c_str(),
               directory.c_str());
    std::exit(1);
}
