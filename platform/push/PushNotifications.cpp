#include "PushNotifications.h"

#include <gtk/gtk.h>
#include <json-glib/json-glib.h>
#include <webkit/webkit.h>

#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "ServiceClient.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/UIApplication.h"

#ifndef BRINDLEWICK_PUSH_ENDPOINT
#define BRINDLEWICK_PUSH_ENDPOINT ""
#endif

namespace PushNotifications {
namespace {

struct Client {
    std::mutex lock;
    State state;
};

Client& client() {
    static Client* instance = new Client;
    return *instance;
}

serviceclient::Service& service() {
    static auto* instance = new serviceclient::Service("push", BRINDLEWICK_PUSH_ENDPOINT);
    return *instance;
}

std::shared_ptr<NSUserDefaults> store() {
    return service().store();
}

void answer(std::function<void(bool)> completion, bool accepted) {
    if (!completion) return;
    // The answer arrives on another thread, after the prompt has returned.
    std::thread([completion = std::move(completion), accepted] { completion(accepted); }).detach();
}

WebKitWebView* findWebView(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (WebKitWebView* found = findWebView(child)) return found;
    }
    return nullptr;
}

// Work that runs once, from whichever signal comes first.
struct Once {
    std::function<void()> work;
    bool armed = false;
    guint timer = 0;
    void run() {
        if (timer) g_source_remove(std::exchange(timer, 0));
        if (!work) return;
        auto taken = std::move(work);
        work = nullptr;
        taken();
    }
};
using OncePointer = std::shared_ptr<Once>;

template <class Handler>
void connectOnce(gpointer instance, const char* signal, Handler handler, const OncePointer& once) {
    g_signal_connect_data(
        instance, signal, G_CALLBACK(handler), new OncePointer(once),
        [](gpointer data, GClosure*) { delete static_cast<OncePointer*>(data); }, GConnectFlags(0));
}

// Runs `show` once the app's first window is up and the web view in it has finished (or given up)
// its first load (or 10 s have passed), so that the question's window, made and realized on the
// main thread, holds up neither; at once when there is no such window.
void afterAppWindowAndFirstPage(std::function<void()> show) {
    auto windows = UIApplication::sharedApplication()->windows();
    GtkWindow* main = windows.empty() ? nullptr : windows.front()->gtkWindow();
    if (!main || gtk_widget_get_mapped(GTK_WIDGET(main))) {
        show();
        return;
    }
    auto once = std::make_shared<Once>();
    once->work = std::move(show);
    auto mapped = +[](GtkWidget* main, gpointer data) {
        const OncePointer& once = *static_cast<OncePointer*>(data);
        if (once->armed) return;
        once->armed = true;
        WebKitWebView* view = findWebView(main);
        if (!view) return once->run();
        auto loaded = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) (*static_cast<OncePointer*>(data))->run();
        };
        auto gone = +[](GtkWidget*, gpointer data) { (*static_cast<OncePointer*>(data))->run(); };
        connectOnce(view, "load-changed", loaded, once);
        connectOnce(view, "destroy", gone, once);
        // A first page that hangs holds the question up only so long.
        once->timer = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 10,
            [](gpointer data) -> gboolean {
                auto& once = *static_cast<OncePointer*>(data);
                once->timer = 0;
                once->run();
                return G_SOURCE_REMOVE;
            },
            new OncePointer(once), [](gpointer data) { delete static_cast<OncePointer*>(data); });
    };
    connectOnce(main, "map", mapped, once);
}

// The question is a line of text and two buttons, so it is drawn in software: a GL renderer would
// compile its own set of shaders for this one window, which costs more memory than the page's own
// window. GSK_RENDERER, where set, still decides.
void presentInSoftware(GtkWindow* window) {
    GObject* display = G_OBJECT(gtk_widget_get_display(GTK_WIDGET(window)));
    bool chosen = g_getenv("GSK_RENDERER") != nullptr;
    if (!chosen) g_object_set_data(display, "gsk-renderer", const_cast<char*>("cairo"));
    gtk_widget_realize(GTK_WIDGET(window));
    if (!chosen) g_object_set_data(display, "gsk-renderer", nullptr);
    gtk_window_present(window);
}

// A small window that asks the user; the answer is remembered.
void askUser(std::function<void(bool)> completion) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Notifications");
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_box_append(GTK_BOX(box), gtk_label_new("Allow notifications?"));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* deny = gtk_button_new_with_label("Don't Allow");
    GtkWidget* allow = gtk_button_new_with_label("Allow");
    gtk_box_append(GTK_BOX(buttons), deny);
    gtk_box_append(GTK_BOX(buttons), allow);
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(GTK_WINDOW(window), box);

    auto* pending = new std::function<void(bool)>(std::move(completion));
    g_object_set_data_full(G_OBJECT(window), "completion", pending, [](gpointer data) {
        delete static_cast<std::function<void(bool)>*>(data);
    });
    auto decide = +[](GtkButton* button, gpointer data) {
        GtkWidget* window = GTK_WIDGET(data);
        bool accepted = g_object_get_data(G_OBJECT(button), "accepts") != nullptr;
        auto* pending = static_cast<std::function<void(bool)>*>(
            g_object_get_data(G_OBJECT(window), "completion"));
        rememberPermission(accepted);
        answer(*pending, accepted);
        gtk_window_destroy(GTK_WINDOW(window));
    };
    g_object_set_data(G_OBJECT(allow), "accepts", GINT_TO_POINTER(1));
    g_signal_connect(allow, "clicked", G_CALLBACK(decide), window);
    g_signal_connect(deny, "clicked", G_CALLBACK(decide), window);
    presentInSoftware(GTK_WINDOW(window));
}

}  // namespace

void initialize(std::optional<LaunchOptions> launchOptions) {
    serviceclient::record("push.initialize");
    Client& c = client();
    std::lock_guard guard(c.lock);
    c.state.initialized = true;
    c.state.launchOptions = std::move(launchOptions);
}

void setAppId(const std::string& appId) {
    serviceclient::record("push.setAppId");
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    if (!std::regex_match(appId, uuid)) {
        g_warning("push client: the application identifier is not a UUID; ignored");
        return;
    }
    Client& c = client();
    std::lock_guard guard(c.lock);
    c.state.appId = appId;
}

void promptForPushNotifications(std::function<void(bool)> completion) {
    serviceclient::record("push.prompt");
    {
        Client& c = client();
        std::lock_guard guard(c.lock);
        ++c.state.prompts;
    }
    if (auto remembered = store()->valueForKey("permission")) {
        answer(std::move(completion), NSIntegerValue(*remembered) != 0);
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [completion = std::move(completion)] {
        afterAppWindowAndFirstPage([completion] { askUser(completion); });
    });
}

void sendTag(const std::string& key, const std::string& value) {
    serviceclient::record("push.sendTag");
    auto s = store();
    s->setValue(value, "tag." + key);
    std::string appId = state().appId;
    JsonBuilder* body = json_builder_new();
    json_builder_begin_object(body);
    serviceclient::addTextMember(body, "app_id", appId);
    serviceclient::addTextMember(body, "device_id", serviceclient::deviceId(*s));
    json_builder_set_member_name(body, "tags");
    json_builder_begin_object(body);
    serviceclient::addTextMember(body, key, value);
    json_builder_end_object(body);
    json_builder_end_object(body);
    service().post(serviceclient::jsonText(body));
    g_object_unref(body);
}

State state() {
    Client& c = client();
    std::lock_guard guard(c.lock);
    return c.state;
}

std::string deviceId() {
    return serviceclient::deviceId(*store());
}

std::optional<std::string> tag(const std::string& key) {
    return store()->stringForKey("tag." + key);
}

void setServiceEndpoint(std::string endpoint) {
    service().setEndpoint(std::move(endpoint));
}

void rememberPermission(bool accepted) {
    store()->setBool(accepted, "permission");
}

std::optional<bool> rememberedPermission() {
    auto value = store()->valueForKey("permission");
    if (!value) return std::nullopt;
    return NSIntegerValue(*value) != 0;
}

void flush() {
    service().flush();
}

void reset() {
    service().reset(BRINDLEWICK_PUSH_ENDPOINT);
    Client& c = client();
    std::lock_guard guard(c.lock);
    c.state = State{};
}

}  // namespace PushNotifications
