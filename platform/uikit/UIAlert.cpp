/*
 * Shows a yes-or-no question as an overlay on the app's first window and reports the choice at
 * most once. UIAlertPresent moves to the main queue; if the first screen has not yet settled, a
 * Waiting object is kept in a static list and observes the settle notification, which removes it
 * and calls show. show builds a dimming layer with a centred card drawn through a
 * software-rendering bin, and ties both buttons and the Escape key to one Asking record whose
 * lifetime follows the layer's widget. Asking::end takes the overlay down before the callback
 * runs.
 */
#include "UIAlert.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "UIApplication.h"
#include "UIScreen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace {

// The card is drawn in software into one texture that the window's renderer then shows: drawn by
// a GL renderer, its text and styled buttons would need glyph atlases and shader variants that
// the game's page does not, which costs more memory than the card is worth.
struct BwSoftwareBin {
    // The parent instance must be the first member so that GObject's casts work on this struct.
    GtkWidget parent;
};
struct BwSoftwareBinClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(BwSoftwareBin, bw_software_bin, GTK_TYPE_WIDGET)

GskRenderer* softwareRenderer() {
    // Made once per process; if the Cairo renderer cannot be realised the static stays null and
    // every snapshot falls back to normal drawing.
    static GskRenderer* renderer = [] {
        GskRenderer* made = gsk_cairo_renderer_new();
        if (!gsk_renderer_realize(made, nullptr, nullptr)) g_clear_object(&made);
        return made;
    }();
    return renderer;
}

void bwSoftwareBinSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    GtkWidget* child = gtk_widget_get_first_child(widget);
    if (!child) return;
    GskRenderer* renderer = softwareRenderer();
    if (!renderer) return gtk_widget_snapshot_child(widget, child, snapshot);
    int scale = gtk_widget_get_scale_factor(widget);
    float width = float(gtk_widget_get_width(widget)),
          height = float(gtk_widget_get_height(widget));
    GtkSnapshot* drawing = gtk_snapshot_new();
    // Drawing at device scale keeps the text sharp: a 200×100 card at scale 2 renders into a
    // 400×200 texture, which is then shown in the 200×100 logical bounds.
    gtk_snapshot_scale(drawing, float(scale), float(scale));
    gtk_widget_snapshot_child(widget, child, drawing);
    g_autoptr(GskRenderNode) node = gtk_snapshot_free_to_node(drawing);
    if (!node) return;
    graphene_rect_t pixels = GRAPHENE_RECT_INIT(0, 0, width * scale, height * scale);
    g_autoptr(GdkTexture) texture = gsk_renderer_render_texture(renderer, node, &pixels);
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
    gtk_snapshot_append_texture(snapshot, texture, &bounds);
}

void bwSoftwareBinDispose(GObject* object) {
    // The child was attached with gtk_widget_set_parent, so it has to be unparented here before
    // the parent class disposes.
    if (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(bw_software_bin_parent_class)->dispose(object);
}

void bw_software_bin_init(BwSoftwareBin*) {}
void bw_software_bin_class_init(BwSoftwareBinClass* cls) {
    GTK_WIDGET_CLASS(cls)->snapshot = bwSoftwareBinSnapshot;
    G_OBJECT_CLASS(cls)->dispose = bwSoftwareBinDispose;
    // The bin layout gives the single child the bin's whole size, so no measuring or allocating
    // code is needed.
    gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(cls), GTK_TYPE_BIN_LAYOUT);
}

// A question on screen. It lives as long as its layer's widget: when the window goes, so does the
// answer.
struct Asking {
    std::function<void(bool)> answered;
    std::weak_ptr<UIWindow> window;
    std::weak_ptr<UIView> layer;

    void end(bool accepted) {
        // Taking the callback out first makes any second end, such as a repeated click or Escape
        // after a click, do nothing.
        auto done = std::move(answered);
        answered = nullptr;
        auto shown = layer.lock();
        if (!done || !shown) return;
        // Removing the overlay may drop the window's reference to the layer; shown keeps the
        // layer, and so this Asking, alive for the rest of this call.
        if (auto owner = window.lock()) owner->removeOverlay(shown);
        // Let go of the layer, and so of this question, once the key or click is handled.
        dispatch_async(dispatch_get_main_queue(), [shown] {});
        // The callback runs last, when the question is already off screen.
        done(accepted);
    }
};

Asking* askingOf(GtkWidget* widget) {
    // Null when no Asking was attached to the widget.
    return static_cast<Asking*>(g_object_get_data(G_OBJECT(widget), "uikit-asking"));
}

GtkWidget* choiceButton(const std::string& title, Asking* asking, bool accepts) {
    GtkWidget* button = gtk_button_new_with_label(title.c_str());
    // The choice is stored on the button, so one handler without captures serves both buttons.
    g_object_set_data(G_OBJECT(button), "uikit-accepts", GINT_TO_POINTER(accepts));
    // The unary plus turns the lambda into a plain function pointer for G_CALLBACK; the Asking
    // pointer stays valid for as long as the layer's widget lives.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                         bool accepts = g_object_get_data(G_OBJECT(button), "uikit-accepts");
                         static_cast<Asking*>(data)->end(accepts);
                     }),
                     asking);
    return button;
}

void show(const UIAlertQuestion& question, std::function<void(bool)> answered) {
    auto windows = UIApplication::sharedApplication()->windows();
    // With no window to show it in, the question is dropped and the callback never runs.
    if (windows.empty() || !windows.front()->gtkWindow()) return;  // nowhere left to ask
    const auto& window = windows.front();

    // The layer dims the game, takes the pointer there and centres the question's card.
    auto layer = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    layer->setBackgroundColor(UIColor::initWithRed(0, 0, 0, 0.4));
    // Owned by the layer's widget: g_object_set_data_full deletes it when that widget is
    // finalised.
    auto* asking = new Asking{std::move(answered), window, layer};
    g_object_set_data_full(G_OBJECT(layer->widget()), "uikit-asking", asking,
                           [](gpointer data) { delete static_cast<Asking*>(data); });

    GtkWidget* card =
        GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT_DIALOG,
                                "halign", GTK_ALIGN_CENTER, "valign", GTK_ALIGN_CENTER, nullptr));
    gtk_widget_add_css_class(card, "background");
    gtk_accessible_update_property(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   question.message.c_str(), -1);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_box_append(GTK_BOX(box), gtk_label_new(question.message.c_str()));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    // The decline button is kept so it can take focus, which means activating the focused button
    // refuses rather than accepts.
    GtkWidget* decline = choiceButton(question.declineTitle, asking, false);
    gtk_box_append(GTK_BOX(buttons), decline);
    gtk_box_append(GTK_BOX(buttons), choiceButton(question.acceptTitle, asking, true));
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_box_append(GTK_BOX(card), box);
    GtkWidget* drawn =
        GTK_WIDGET(g_object_new(bw_software_bin_get_type(), "halign", GTK_ALIGN_CENTER, "valign",
                                GTK_ALIGN_CENTER, nullptr));
    // The card sits inside the software bin and the bin inside the layer, so the whole card is
    // drawn through the Cairo renderer.
    gtk_widget_set_parent(card, drawn);
    gtk_widget_set_parent(drawn, layer->widget());

    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(
                             +[](GtkWidget* layer, GVariant*, gpointer) -> gboolean {
                                 // The shortcut's widget is the layer, whose data holds the
                                 // Asking; Escape counts as a refusal.
                                 askingOf(layer)->end(false);
                                 return TRUE;
                             },
                             nullptr, nullptr)));
    gtk_widget_add_controller(layer->widget(), keys);

    // Focus moves only when the window has accepted the overlay.
    if (window->addOverlay(layer)) gtk_widget_grab_focus(decline);
}

// A question that waits for the first screen to settle; kept here until then.
class Waiting : public NSObject {
  public:
    Waiting(UIAlertQuestion question, std::function<void(bool)> answered)
        : question_(std::move(question)), answered_(std::move(answered)) {
        addMethod("firstScreenDidSettle", [this] {
            // keep holds the object for the rest of this method, because erasing it from all() may
            // drop its last reference.
            auto keep = self<Waiting>();
            std::erase(all(), keep);
            show(question_, std::move(answered_));
        });
    }
    static std::vector<std::shared_ptr<Waiting>>& all() {
        // Never freed, so questions that are still waiting remain valid up to exit.
        static auto* waiting = new std::vector<std::shared_ptr<Waiting>>;
        return *waiting;
    }

  private:
    UIAlertQuestion question_;
    std::function<void(bool)> answered_;
};

}  // namespace

void UIAlertPresent(UIAlertQuestion question, std::function<void(bool)> answered) {
    // The work runs on the main queue, so show and the waiting list are touched only there, and
    // the caller returns at once.
    dispatch_async(dispatch_get_main_queue(), [question = std::move(question),
                                               answered = std::move(answered)]() mutable {
        auto application = UIApplication::sharedApplication();
        // Once the first screen has settled, the question is shown straight away.
        if (application->isFirstScreenSettled()) return show(question, std::move(answered));
        auto waiting = std::make_shared<Waiting>(std::move(question), std::move(answered));
        // The list holds the object until the notification arrives, so the observer has a live
        // object to message.
        Waiting::all().push_back(waiting);
        NSNotificationCenter::defaultCenter()->addObserver(
            waiting, "firstScreenDidSettle", UIApplicationFirstScreenDidSettleNotification,
            application);
    });
}
