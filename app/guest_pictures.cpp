/*
 * Passes guests' pictures and the page's rectangles on to the shell as two independent streams.
 * lastAt remembers when each slot last got a picture, and tick() uses it to withdraw those that
 * stopped, through the same picture() that shows them. Rectangles arrive through place(), which
 * forwards only what readRects accepts.
 */
#include "app/guest_pictures.h"

#include <cmath>

namespace tq::app {

namespace {

bool isView(std::string_view view) { return view == "call" || view == "sala" || view == "hdmi"; }

// A finite number within ±limit, rounded; none otherwise.
std::optional<int> pixels(const Json& entry, const char* key, double least, double most) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    // Rounding comes before the range test, so a width of 0.6 becomes 1 and passes while 0.4
    // becomes 0 and is refused. The test also keeps the cast to int in range.
    const double v = std::round(it->get<double>());
    if (!std::isfinite(v) || v < least || v > most) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

GuestPictures::GuestPictures(Pictures* shell, std::function<void(const std::string&)> log)
    : shell(shell), log(std::move(log)) {}

void GuestPictures::picture(int slot, std::shared_ptr<const engine::Picture> p, double now) {
    if (slot < 1 || slot > 4) return;
    // A slot that shows nothing is not withdrawn again, so the shell hears of each withdrawal
    // once.
    if (!p && lastAt[slot] == 0) return;
    lastAt[slot] = p ? now : 0;
    if (shell) shell->showPicture(slot, std::move(p));
}

void GuestPictures::tick(double now) {
    for (int slot = 1; slot <= 4; ++slot)
        if (lastAt[slot] != 0 && now - lastAt[slot] > kStaleSeconds) picture(slot, nullptr, now);
}

void GuestPictures::withdrawAll() {
    for (int slot = 1; slot <= 4; ++slot) picture(slot, nullptr, 0);
}

std::optional<std::vector<PictureRect>> GuestPictures::readRects(const Json& list, int& dropped) {
    dropped = 0;
    if (!list.is_array() || list.size() > 4) return std::nullopt;
    std::vector<PictureRect> rects;
    for (const Json& entry : list) {
        if (!entry.is_object()) {
            ++dropped;
            continue;
        }
        const auto g = pixels(entry, "g", 1, 4);
        const auto x = pixels(entry, "x", -kMaxPixels, kMaxPixels);
        const auto y = pixels(entry, "y", -kMaxPixels, kMaxPixels);
        const auto w = pixels(entry, "w", 1, kMaxPixels);
        const auto h = pixels(entry, "h", 1, kMaxPixels);
        // Coordinates may be fractional, but a guest number may not: 1.4 would round to guest 1,
        // so it is compared with the value as sent.
        const bool whole = g && entry["g"].get<double>() == *g;
        bool listed = false;
        // Only kept entries count as listed: the first valid rectangle of a guest wins, and an
        // invalid one before it does not block it.
        for (const PictureRect& r : rects) listed = listed || (g && r.g == *g);
        if (!whole || !x || !y || !w || !h || listed) {
            ++dropped;
            continue;
        }
        rects.push_back({*g, *x, *y, *w, *h});
    }
    return rects;
}

void GuestPictures::place(const Message& m) {
    const std::string_view view = m.text("view");
    int droppedEntries = 0;
    const auto rects = isView(view) ? readRects(m.value("at"), droppedEntries) : std::nullopt;
    if (!rects || droppedEntries > 0) dropped();
    // An empty list is valid and still goes to the shell, leaving that view without rectangles.
    if (rects && shell) shell->placePictures(std::string(view), *rects);
}

void GuestPictures::pageLoading() {
    // Reset ahead of the shell check, so a run without a shell also logs one drop per page load.
    loggedDrop = false;
    if (!shell) return;
    for (const char* view : {"call", "sala", "hdmi"}) shell->placePictures(view, {});
}

void GuestPictures::dropped() {
    if (loggedDrop) return;
    loggedDrop = true;
    log("imágenes: la página mandó un lugar no válido; descartado");
}

}  // namespace tq::app
