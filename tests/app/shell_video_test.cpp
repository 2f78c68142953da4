// The guests' cameras in TQ Call's window: the engine's media and decisions
// (guests_call.h) with test guests (webrtcbin, each camera one colour) in the test's own
// process over loopback, the test standing in for the signaling server; the
// bundled studio page from a loopback server at a call service's address, so
// the session holds a call. Pictures are judged on the screen: pixels grabbed
// from the windows where the page placed each guest.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "../call/shm_name.h"
#include "app/gtk/window_app.h"
#include "guests_call.h"
#include "recordings_support.h"
#include "shell_support.h"
#include "test_guest.h"

using namespace tq;
using Json = nlohmann::json;

namespace {

using Guests = std::map<int, std::unique_ptr<engine::test::TestGuest>>;

constexpr uint32_t kGreen = 0x20c040, kBlue = 0x2040d0, kRed = 0xd02020;

bool near(const std::optional<std::array<int, 3>>& rgb, uint32_t want) {
    if (!rgb) return false;
    const int w[3] = {int(want >> 16 & 0xff), int(want >> 8 & 0xff), int(want & 0xff)};
    for (int i = 0; i < 3; ++i)
        if (std::abs((*rgb)[i] - w[i]) > 40) return false;
    return true;
}

std::string show(const std::optional<std::array<int, 3>>& rgb) {
    if (!rgb) return "nothing";
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
    return text;
}

// What the X server shows at the centre of `rect` (page pixels of `view`).
std::optional<std::array<int, 3>> onScreen(WebKitWebView* view, const Json& rect) {
    if (!view || !rect.is_object()) return std::nullopt;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    int x = 0, y = 0;
    const int cx = static_cast<int>(rect["x"].get<double>() + rect["width"].get<double>() / 2);
    const int cy = static_cast<int>(rect["y"].get<double>() + rect["height"].get<double>() / 2);
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(view), top, cx, cy, &x, &y)) return std::nullopt;
    GdkWindow* window = gtk_widget_get_window(top);
    GdkPixbuf* pixel = window ? gdk_pixbuf_get_from_window(window, x, y, 1, 1) : nullptr;
    if (!pixel) return std::nullopt;
    const guchar* p = gdk_pixbuf_get_pixels(pixel);
    std::array<int, 3> rgb{p[0], p[1], p[2]};
    g_object_unref(pixel);
    return rgb;
}

class ShellVideo : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ShmName in1, in2, in3, in4, out;
    app::Places places{dir / "config/settings.ini", dir / "data/sessions.json", dir / "state/TQ Call.log",
                       dir / "root", dir / "dl"};
    std::unique_ptr<test::FixtureServer> server;
    Guests guests;
    test::GuestsCall* call = nullptr;
    std::unique_ptr<app::gtk::WindowApp> shell;

    void SetUp() override {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(TQ_STUDIO_PAGE)) {
            const std::string name = entry.path().filename();
            files[name == "index.html" ? "/call/studio" : "/" + name] = test::readFile(entry.path());
        }
        server = std::make_unique<test::FixtureServer>(files);
        ASSERT_TRUE(server->ok());
        app::Settings(places.settingsFile).setText("studioURL", server->address("/call/studio"));
        shell = std::make_unique<app::gtk::WindowApp>(
            nullptr, places, [] {},
            app::AudioBridge::Names{in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), out.c_str()},
            [this](const app::CallSetup& setup) {
                auto made = std::make_unique<test::GuestsCall>(setup, [this](int slot, const Json& m) {
                    const auto guest = guests.find(slot);
                    if (guest == guests.end()) return;
                    if (m["t"] == "offer") guest->second->takeOffer(m["sdp"]);
                    if (m["t"] == "ice") guest->second->addCandidate(m["candidate"], m["mline"]);
                });
                call = made.get();
                return made;
            });
        shell->start();
        // A session with a room and key, opened through the page.
        ASSERT_TRUE(pageSays(page(), "document.body.dataset.screen", "home"));
        eval(page(), "tq.post({t: 'saveSessions', sessions: [{id: 's1', room: 'roomroomroom', key: 'keykeykeykey', "
                     "title: 'Video'}]}); tq.post({t: 'open', id: 's1'}); 'ok'");
        ASSERT_TRUE(pageSays(page(), "document.body.dataset.screen", "call"));
        ASSERT_NE(call, nullptr);
    }
    void TearDown() override {
        shell.reset();
        guests.clear();
    }

    WebKitWebView* page() { return shell->page.view(); }
    static std::string eval(WebKitWebView* view, const std::string& script) {
        return view ? test::evaluateForText(view, script) : "";
    }
    static bool pageSays(WebKitWebView* view, const std::string& script, const std::string& value) {
        return test::waitUntil([&] { return eval(view, script) == value; });
    }

    // Guest `slot` joins with a camera of colour `rgb`, 640x480 at 30 frames a second.
    void join(int slot, uint32_t rgb) {
        const std::string from = std::to_string(slot);
        guests[slot] = std::make_unique<engine::test::TestGuest>(
            engine::test::toneSource(440),
            [this, slot](const std::string& sdp) { call->fromGuest({{"t", "answer"}, {"from", slot}, {"sdp", sdp}}); },
            [this, slot](const std::string& c, int mline) {
                call->fromGuest({{"t", "ice"}, {"from", slot}, {"candidate", c}, {"mline", mline}});
            },
            engine::test::colourSource(rgb, 640, 480, 30));
        call->presence(slot, "joined");
    }
    void leave(int slot) {
        call->presence(slot, "left");
        guests.erase(slot);
    }

    // Where a view shows guest g (its picture element's rectangle), or null.
    static Json rectOf(WebKitWebView* view, const std::string& selector) {
        const std::string text = eval(view, "(() => { const e = document.querySelector('" + selector +
                                                "'); return e ? JSON.stringify(e.getBoundingClientRect()) : 'null'; })()");
        return Json::parse(text.empty() ? "null" : text, nullptr, false);
    }
    std::optional<std::array<int, 3>> tile(int g) {
        return onScreen(page(), rectOf(page(), ".guest[data-g=\"" + std::to_string(g) + "\"] .picture"));
    }
    std::optional<std::array<int, 3>> program(int g) {
        WebKitWebView* view = shell->displays.view("hdmi");
        return onScreen(view, rectOf(view, "#program-view .picture[data-g=\"" + std::to_string(g) + "\"]"));
    }
};

}  // namespace

// Each guest's camera on its own tile, live; a guest leaving gives its tile
// back to the page's placeholder and one joining the slot again shows anew.
// With the switcher output on, both cameras fill the program window.
TEST_F(ShellVideo, GuestsCamerasShowOnTheirTilesAndInTheProgramWindow) {
    join(1, kGreen);
    join(2, kBlue);
    EXPECT_TRUE(test::waitUntil([&] { return near(tile(1), kGreen); }, 60)) << show(tile(1));
    EXPECT_TRUE(test::waitUntil([&] { return near(tile(2), kBlue); }, 60)) << show(tile(2));

    // Live, not one frame: the camera's colour changes and so does the tile.
    GstElement* camera = guests[1]->element("camera");
    ASSERT_NE(camera, nullptr);
    g_object_set(camera, "foreground-color", 0xff000000u | kRed, nullptr);
    gst_object_unref(camera);
    EXPECT_TRUE(test::waitUntil([&] { return near(tile(1), kRed); }, 60)) << show(tile(1));

    leave(1);
    EXPECT_FALSE(gtk_widget_get_visible(shell->video.area("call", 1)));
    EXPECT_TRUE(test::waitUntil([&] { return tile(1) && !near(tile(1), kRed); })) << show(tile(1));
    EXPECT_TRUE(near(tile(2), kBlue)) << show(tile(2));
    join(1, kGreen);
    EXPECT_TRUE(test::waitUntil([&] { return near(tile(1), kGreen); }, 60)) << show(tile(1));

    // The switcher picture on this display (over the main window).
    const std::vector<app::Screen> screens = shell->displays.screens();
    ASSERT_FALSE(screens.empty());
    shell->settings.setText("hdmiScreen", screens[0].name);
    shell->app->applyProgram();
    ASSERT_TRUE(test::waitUntil([&] { return shell->displays.view("hdmi") != nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] { return near(program(1), kGreen); }, 60)) << show(program(1));
    EXPECT_TRUE(test::waitUntil([&] { return near(program(2), kBlue); }, 60)) << show(program(2));
    // Live there too.
    camera = guests[1]->element("camera");
    ASSERT_NE(camera, nullptr);
    g_object_set(camera, "foreground-color", 0xff000000u | kRed, nullptr);
    gst_object_unref(camera);
    const uint64_t painted = shell->video.painted("hdmi", 1);
    EXPECT_TRUE(test::waitUntil([&] { return near(program(1), kRed); }, 60))
        << show(program(1)) << "; painted " << painted << " then " << shell->video.painted("hdmi", 1);

    // Guest 2 leaves: the program window shows guest 1 alone, and nothing of guest 2.
    leave(2);
    EXPECT_FALSE(gtk_widget_get_visible(shell->video.area("hdmi", 2)));
    EXPECT_TRUE(pageSays(shell->displays.view("hdmi"), "String(document.querySelectorAll('#program-view .picture').length)", "1"));
    EXPECT_TRUE(test::waitUntil([&] { return near(program(1), kRed); }, 60)) << show(program(1));
}
