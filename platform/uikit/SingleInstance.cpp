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

namespace {

struct Claim {
    int lock = -1;
    GApplication* onBus = nullptr;  // this copy's name on the session bus, when there is a bus
};

Claim& held() {
    static auto* claim = new Claim;
    return *claim;
}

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

// The name on the bus stands for the data directory, so that copies for other directories
// (another user's home, a test's) are told apart.
std::string applicationId(const std::filesystem::path& directory) {
    std::error_code ignored;
    auto canonical = std::filesystem::weakly_canonical(directory, ignored);
    if (canonical.empty()) canonical = directory;
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical.c_str(), -1);
    std::string id = std::string("brindlewick.Brindlewick.d") + std::string(digest, 16);
    g_free(digest);
    return id;
}

GApplication* registerOnBus(const std::filesystem::path& directory) {
    GApplication* app =
        g_application_new(applicationId(directory).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        g_message("not on the session bus: %s", error->message);
        g_error_free(error);
        g_object_unref(app);
        return nullptr;
    }
    return app;
}

void bringWindowsToFront(GApplication*, gpointer) {
    for (const auto& window : UIApplication::sharedApplication()->windows()) {
        if (GtkWindow* gtkWindow = window->gtkWindow()) gtk_window_present(gtkWindow);
    }
}

// This copy answers later starts that reach it over the bus.
void answerOnBus(const std::filesystem::path& directory) {
    auto& claim = held();
    if (claim.onBus || !sessionBusAvailable()) return;
    GApplication* app = registerOnBus(directory);
    if (!app) return;
    if (g_application_get_is_remote(app)) {
        // A start that lost the lock to us took the name first; it exits, and so does its name.
        g_object_unref(app);
        return;
    }
    g_signal_connect(app, "activate", G_CALLBACK(bringWindowsToFront), nullptr);
    claim.onBus = app;
}

// Asks the copy that runs to come to the front; true when the request went out.
bool activateRunningCopy(const std::filesystem::path& directory) {
    if (!sessionBusAvailable()) return false;
    GApplication* app = registerOnBus(directory);
    if (!app) return false;
    bool sent = false;
    if (g_application_get_is_remote(app)) {
        g_application_activate(app);
        GDBusConnection* bus = g_application_get_dbus_connection(app);
        sent = bus && g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(app);
    return sent;
}

}  // namespace

bool UIApplicationLockDataDirectory(const std::filesystem::path& directory) {
    auto& claim = held();
    std::filesystem::path file = directory / "instance.lock";
    // The same file, however its path is spelt: a second lock on it from this process would fail.
    struct stat mine, there;
    if (claim.lock >= 0 && fstat(claim.lock, &mine) == 0 && stat(file.c_str(), &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
        return true;
    }
    // Close-on-exec: the web engine's helper processes must not keep the lock of a copy that died.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        g_warning("cannot open %s (%s): another copy could run alongside", file.c_str(),
                  g_strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int why = errno;
        close(fd);
        if (why == EWOULDBLOCK) return false;
        g_warning("cannot lock %s (%s): another copy could run alongside", file.c_str(),
                  g_strerror(why));
        return true;
    }
    if (claim.lock >= 0) close(claim.lock);
    if (claim.onBus) g_clear_object(&claim.onBus);
    claim.lock = fd;
    return true;
}

void UIApplicationClaimDataDirectory(const std::string& programName) {
    std::filesystem::path directory = platformDataDirectory();
    if (UIApplicationLockDataDirectory(directory)) {
        answerOnBus(directory);
        return;
    }
    std::string name = std::filesystem::path(programName).filename().string();
    if (name.empty()) name = "the app";
    if (activateRunningCopy(directory)) {
        g_printerr("%s: already running for %s; asked it to come to the front\n", name.c_str(),
                   directory.c_str());
        std::exit(0);
    }
    g_printerr("%s: another copy is running for %s; not starting a second one\n", name.c_str(),
               directory.c_str());
    std::exit(1);
}
