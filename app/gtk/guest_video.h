// The guests' pictures painted natively over the page's views, implementing
// Pictures for the core. Each view that shows guests (the main window's page,
// "call"; each program window, "sala" and "hdmi") sits in an overlay with one
// drawing area per guest, placed at the rectangle the page reported for that
// guest (times the view's zoom) and shown only while the guest has a picture
// there; the areas take no input, so the page under them keeps its clicks.
//
// A picture is painted as it came from the engine (no conversion here),
// scaled to fit its rectangle with black bars, each time a newer one arrives:
// at the source's rate wherever it is shown. Without a picture the area goes,
// and the page's own placeholder shows. Main thread.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform.h"

namespace tq::app::gtk {

class GuestVideo final : public Pictures {
public:
    GuestVideo() = default;
    ~GuestVideo() override;
    GuestVideo(const GuestVideo&) = delete;
    GuestVideo& operator=(const GuestVideo&) = delete;

    // A new overlay for `view`, whose main child the caller adds (the page's
    // view for it); kept for the run. A view has one overlay.
    GtkWidget* makeOverlay(const std::string& view);

    void showPicture(int slot, std::shared_ptr<const engine::Picture> picture) override;
    void placePictures(const std::string& view, const std::vector<PictureRect>& at) override;

    // How many pictures of guest `slot` were painted in `view` so far.
    uint64_t painted(const std::string& view, int slot) const;
    // The area showing guest `slot` in `view` (null when there is no such view).
    GtkWidget* area(const std::string& view, int slot) const;

private:
    struct Overlay {
        GtkOverlay* overlay = nullptr;
        std::array<GtkWidget*, 5> areas{};                // 1..4
        std::array<std::optional<PictureRect>, 5> at{};  // where the page wants each guest
        std::array<uint64_t, 5> painted{};
    };

    void update(Overlay& o);
    static gboolean onPosition(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* where, gpointer self);
    static gboolean onDraw(GtkWidget* area, cairo_t* cr, gpointer self);

    std::map<std::string, Overlay> overlays;
    std::array<cairo_surface_t*, 5> pictures{};  // the newest of each guest, null: none
};

}  // namespace tq::app::gtk
