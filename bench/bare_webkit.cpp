// The floor of the stack: one GTK window with one web view, timed to its first finished page.
// bench_bare_webkit <url> [result file]
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>

#include "Measure.h"

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bare_webkit <url> [result file]\n");
        return 2;
    }
    // Static so that the load-changed handler, a lambda without captures so that + can turn it
    // into a plain function pointer, can still reach it.
    static std::string outPath = argc > 2 ? argv[2] : "";
    gtk_init();

    // A relative XDG_DATA_HOME is passed over in favour of GLib's user data folder, and the web
    // view keeps its data and cache in a bench-bare-webkit folder of its own there.
    const char* xdg = g_getenv("XDG_DATA_HOME");
    gchar* base = g_build_filename(xdg && g_path_is_absolute(xdg) ? xdg : g_get_user_data_dir(),
                                   "bench-bare-webkit", nullptr);
    gchar* data = g_build_filename(base, "data", nullptr);
    gchar* cache = g_build_filename(base, "cache", nullptr);
    WebKitNetworkSession* session = webkit_network_session_new(data, cache);
    g_free(cache);
    g_free(data);
    g_free(base);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, "iOSApp-1.4");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                              "settings", settings, nullptr));
    g_object_unref(settings);

    // A failed load ends the process with status 1 before finishOnce can run, so no result is
    // written for a page that never arrived.
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) -> gboolean {
                std::fprintf(stderr, "bench_bare_webkit: %s failed: %s\n", uri, error->message);
                std::exit(1);
            }),
        nullptr);
    // load-changed fires at each stage of a load, and only the finished stage counts; finishOnce
    // ignores every call after the first, so later loads change nothing.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) bench::finishOnce(outPath);
                     }),
                     nullptr);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 390, 844);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, argv[1]);
    gtk_window_present(GTK_WINDOW(window));

    // The run normally ends inside finishOnce, which exits the process, because nothing here quits
    // the loop.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
