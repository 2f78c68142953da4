/*
 * Paints guests' pictures over web views with GTK overlays and cairo. Two inputs meet here:
 * showPicture() stores the newest picture of a slot, shared by all overlays, and placePictures()
 * stores where one view wants its guests. update() shows an area only when both are there. GTK
 * then calls back onPosition() for the area's rectangle and onDraw() for its contents. Slots run
 * from 1 to 4; index 0 of the arrays is unused.
 */
#include "app/gtk/guest_video.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace tq::app::gtk {

namespace {

// Cairo tells user data apart by the key's address; its value is not used.
const cairo_user_data_key_t kKeep{};

// Which view and guest an area paints: its slot, and its overlay's view name.
int slotOf(GtkWidget* area) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(area), "tq-slot")); }
const char* viewOf(GtkWidget* area) { return static_cast<const char*>(g_object_get_data(G_OBJECT(area), "tq-view")); }

// The engine's picture as a cairo source, holding the picture while cairo does.
cairo_surface_t* surfaceOf(std::shared_ptr<const engine::Picture> p) {
    // Cairo only reads a source surface; its interface has no const.
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<unsigned char*>(p->pixels), CAIRO_FORMAT_RGB24,
                                                             p->width, p->height, p->stride);
    // On failure cairo returns an error surface rather than null, and it is destroyed like any
    // other.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // The surface points straight into the picture's pixels, so this copy of the shared pointer
    // must live as long as the surface. Cairo calls the deleter when the last reference to the
    // surface goes.
    auto* keep = new std::shared_ptr<const engine::Picture>(std::move(p));
    cairo_surface_set_user_data(s, &kKeep, keep,
                                [](void* k) { delete static_cast<std::shared_ptr<const engine::Picture>*>(k); });
    return s;
}

}  // namespace

GuestVideo::~GuestVideo() {
    for (auto& [view, o] : overlays) {
        // The widgets may outlive this object if a window still holds them. Their handlers carry
        // this, and "tq-view" points into the map's key, so they are disconnected before either
        // goes.
        g_signal_handlers_disconnect_by_data(o.overlay, this);
        for (int slot = 1; slot <= 4; ++slot) {
            g_signal_handlers_disconnect_by_data(o.areas[slot], this);
            g_object_unref(o.areas[slot]);
        }
        g_object_unref(o.overlay);
    }
    for (cairo_surface_t* s : pictures)
        if (s) cairo_surface_destroy(s);
}

// Call it once per view: a second call would overwrite the pointers to widgets still held. The new
// areas stay hidden until update() finds both a picture and a place.
GtkWidget* GuestVideo::makeOverlay(const std::string& view) {
    Overlay& o = overlays[view];
    o.overlay = GTK_OVERLAY(gtk_overlay_new());
    g_object_ref_sink(o.overlay);
    const char* name = overlays.find(view)->first.c_str();  // lives as long as the map's entry
    for (int slot = 1; slot <= 4; ++slot) {
        GtkWidget* area = gtk_drawing_area_new();
        g_object_ref_sink(area);  // held, like the overlay, until this goes (their window may go first)
        g_object_set_data(G_OBJECT(area), "tq-slot", GINT_TO_POINTER(slot));
        g_object_set_data(G_OBJECT(area), "tq-view", const_cast<char*>(name));
        // Keeps a gtk_widget_show_all() on the window, as in MainWindow::buildWindow(), from
        // showing areas that have nothing to paint.
        gtk_widget_set_no_show_all(area, TRUE);
        g_signal_connect(area, "draw", G_CALLBACK(onDraw), this);
        gtk_overlay_add_overlay(o.overlay, area);
        gtk_overlay_set_overlay_pass_through(o.overlay, area, TRUE);
        o.areas[slot] = area;
    }
    g_signal_connect(o.overlay, "get-child-position", G_CALLBACK(onPosition), this);
    return GTK_WIDGET(o.overlay);
}

void GuestVideo::showPicture(int slot, std::shared_ptr<const engine::Picture> picture) {
    if (slot < 1 || slot > 4) return;
    // This drops only our reference; the pixels stay while cairo still uses the old surface. A
    // null, empty or unusable picture leaves the slot without one, which hides its areas.
    if (pictures[slot]) cairo_surface_destroy(pictures[slot]);
    pictures[slot] = picture && picture->pixels && picture->width > 0 && picture->height > 0
                         ? surfaceOf(std::move(picture))
                         : nullptr;
    // Visibility is worked out again for all views, since the first picture or the loss of one
    // changes it in each view that has a place for the guest.
    for (auto& [view, o] : overlays) {
        update(o);
        if (pictures[slot]) gtk_widget_queue_draw(o.areas[slot]);
    }
}

void GuestVideo::placePictures(const std::string& view, const std::vector<PictureRect>& at) {
    const auto it = overlays.find(view);
    if (it == overlays.end()) return;
    Overlay& o = it->second;
    // The list replaces the old one: a guest missing from it loses the place and is hidden. If a
    // guest is listed twice, the last rectangle counts.
    o.at = {};
    for (const PictureRect& r : at)
        if (r.g >= 1 && r.g <= 4) o.at[r.g] = r;
    update(o);
    // Makes GTK lay the overlay out again and so ask onPosition() for the new rectangles.
    gtk_widget_queue_resize(GTK_WIDGET(o.overlay));
}

void GuestVideo::update(Overlay& o) {
    for (int slot = 1; slot <= 4; ++slot) gtk_widget_set_visible(o.areas[slot], pictures[slot] && o.at[slot]);
}

// Answers GTK's question of where an overlay child goes. Returning FALSE leaves the child to GTK's
// default placement.
gboolean GuestVideo::onPosition(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* where, gpointer p) {
    auto* self = static_cast<GuestVideo*>(p);
    const auto it = self->overlays.find(viewOf(child) ? viewOf(child) : "");
    const int slot = slotOf(child);
    if (it == self->overlays.end() || slot < 1 || slot > 4 || !it->second.at[slot]) return FALSE;
    const PictureRect& r = *it->second.at[slot];
    // The page's pixels are the view's at zoom 1.
    GtkWidget* page = gtk_bin_get_child(GTK_BIN(overlay));
    // At zoom 1.5 a rectangle at x 100, 320 wide, goes to x 150, 480 wide. Sizes are kept to at
    // least 1 pixel, as an empty rectangle is no valid allocation.
    const double zoom = page && WEBKIT_IS_WEB_VIEW(page) ? webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(page)) : 1.0;
    where->x = static_cast<int>(r.x * zoom);
    where->y = static_cast<int>(r.y * zoom);
    where->width = std::max(1, static_cast<int>(r.width * zoom));
    where->height = std::max(1, static_cast<int>(r.height * zoom));
    return TRUE;
}

gboolean GuestVideo::onDraw(GtkWidget* area, cairo_t* cr, gpointer p) {
    auto* self = static_cast<GuestVideo*>(p);
    const int slot = slotOf(area);
    const int w = gtk_widget_get_allocated_width(area), h = gtk_widget_get_allocated_height(area);
    // Black goes under everything first; what the picture does not cover remains as the bars.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_surface_t* s = slot >= 1 && slot <= 4 ? self->pictures[slot] : nullptr;
    if (!s) return TRUE;
    const int pw = cairo_image_surface_get_width(s), ph = cairo_image_surface_get_height(s);
    // Fitted whole, centred: a guest is never cropped.
    const double scale = std::min(static_cast<double>(w) / pw, static_cast<double>(h) / ph);
    // A 1280x720 picture in a 400x400 area gets scale 0.3125, so it is 400x225 with 87.5 pixels
    // above and below. The shift comes before the scaling because it is measured in area pixels.
    cairo_translate(cr, (w - pw * scale) / 2, (h - ph * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, s, 0, 0);
    // The filter belongs to the source pattern, so it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    const auto it = self->overlays.find(viewOf(area));
    // Counts paints with a picture: a redraw of the same picture counts again, a plain black one
    // does not.
    if (it != self->overlays.end()) ++it->second.painted[slot];
    return TRUE;
}

uint64_t GuestVideo::painted(const std::string& view, int slot) const {
    const auto it = overlays.find(view);
    return it != overlays.end() && slot >= 1 && slot <= 4 ? it->second.painted[slot] : 0;
}

GtkWidget* GuestVideo::area(const std::string& view, int slot) const {
    const auto it = overlays.find(view);
    return it != overlays.end() && slot >= 1 && slot <= 4 ? it->second.areas[slot] : nullptr;
}

}  // namespace tq::app::gtk
