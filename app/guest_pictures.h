// The guests' pictures over the page: the call's newest picture of each guest
// goes to the shell, which paints it natively at the rectangles the page
// reports with "pictures" (its call screen's tiles, and the pictures of the
// program windows it opened). The page never handles a frame.
//
// A guest whose pictures stop (its camera off, a stalled connection) is
// withdrawn after kStaleSeconds, so the page's placeholder shows instead of a
// frozen frame; the next picture shows it again. Rectangles are checked
// before the shell sees them: a view other than "call", "sala" or "hdmi", or
// a list that is no array or longer than four, drops the message; an entry
// with a guest outside 1..4 or already listed, a coordinate that is no finite
// number, or a size outside 1..kMaxPixels (positions within ±kMaxPixels),
// is dropped alone. The first drop after each page load is logged.
//
// Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/message.h"
#include "app/platform.h"

namespace tq::app {

class GuestPictures {
public:
    static constexpr double kStaleSeconds = 1.5;
    static constexpr int kMaxPixels = 32767;  // X11's coordinate range

    // `shell` may be null (headless): nothing is shown.
    GuestPictures(Pictures* shell, std::function<void(const std::string&)> log);

    // The call's newest picture of `slot` (null: none), arrived at `now`.
    void picture(int slot, std::shared_ptr<const engine::Picture> picture, double now);
    // Withdraws the pictures that stopped before `now` - kStaleSeconds.
    void tick(double now);
    // Withdraws every picture (the call ended).
    void withdrawAll();

    // A "pictures" message from the page.
    void place(const Message& message);
    // A new page has placed nothing yet: every view's rectangles go.
    void pageLoading();

    // The rectangles of one message's list as kept (see above); none when
    // the list itself is unusable. `dropped` counts the entries left out.
    static std::optional<std::vector<PictureRect>> readRects(const Json& list, int& dropped);

private:
    void dropped();

    Pictures* shell;
    std::function<void(const std::string&)> log;
    std::array<double, 5> lastAt{};  // by slot; 0: not shown
    bool loggedDrop = false;
};

}  // namespace tq::app
