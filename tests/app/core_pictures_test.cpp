// The guests' pictures as the core hands them to the shell: the call's
// pictures shown and withdrawn (a guest gone, pictures that stopped, the call
// ended), and the page's "pictures" rectangles checked before the shell sees them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "app/app_delegate.h"
#include "app/guest_pictures.h"
#include "app/message.h"
#include "core_support.h"

using namespace tq;

namespace {

// Records what the core asks of the shell. shown keeps the order of the calls and placed the
// latest rectangles of each view, while placings also reveals a call that repeats the same
// rectangles.
struct ShownPictures final : app::Pictures {
    std::vector<std::pair<int, bool>> shown;  // slot, with a picture
    std::map<std::string, std::vector<app::PictureRect>> placed;
    int placings = 0;
    // Only whether there was a picture is kept: a null one is how the core withdraws a slot.
    void showPicture(int slot, std::shared_ptr<const engine::Picture> p) override { shown.emplace_back(slot, p != nullptr); }
    void placePictures(const std::string& view, const std::vector<app::PictureRect>& at) override {
        placed[view] = at;
        ++placings;
    }
};

// A call that starts successfully and does nothing. The tests play its part themselves, through
// the callbacks in the CallSetup it was made with.
class NoCall final : public app::Call {
public:
    bool start(const std::string&, const std::string&, const std::string&) override { return true; }
    void record(bool, const std::string&) override {}
    app::Json guests() const override { return app::Json::array(); }
};

// One pixel's measures and no pixel data set, which is enough here because the recorder only
// checks the pointer for null.
std::shared_ptr<const engine::Picture> aPicture() {
    auto p = std::make_shared<engine::Picture>();
    p->width = p->height = 1;
    p->stride = 4;
    return p;
}

struct Fixture : test::DelegateParts<> {
    ShownPictures shell;
    app::CallSetup setup;
    std::unique_ptr<app::AppDelegate> app;

    Fixture() {
        settings.setText("studioURL", "https://studio.example/call/studio");
        // The setup is copied when the core makes the call, so a test can later deliver pictures
        // through setup.pictures as a real call would. The factory must be in place before the
        // delegate is built from these parts.
        calls = [this](const app::CallSetup& s) {
            setup = s;
            return std::make_unique<NoCall>();
        };
        app::Platform p = platform();
        p.pictures = &shell;
        app = std::make_unique<app::AppDelegate>(p, rings());
        app->start();
        // The order matters: a session is saved first because "open" names it by its id.
        message(R"({"t":"saveSessions","sessions":[{"id":"s1","room":"r1","key":"k1","title":"A"}]})");
        message(R"({"t":"open","id":"s1"})");
        message(R"({"t":"ready"})");
    }
    // The delegate was given a pointer to shell, and the call factory writes to setup, so it goes
    // first, while both still exist.
    ~Fixture() { app.reset(); }
    void message(const std::string& json) { app->didReceiveScriptMessage(*app::JsonMessage::parse(json)); }
    std::string logText() const {
        std::ifstream in(dir / "log/TQ Call.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

}  // namespace

// The call's pictures reach the shell; going home ends the call and withdraws them.
TEST(CorePictures, TheCallsPicturesReachTheShellUntilTheCallEnds) {
    Fixture f;
    ASSERT_TRUE(f.setup.pictures);
    f.setup.pictures(2, aPicture());
    f.setup.pictures(3, aPicture());
    f.setup.pictures(3, nullptr);  // guest 3 left
    EXPECT_EQ(f.shell.shown, (std::vector<std::pair<int, bool>>{{2, true}, {3, true}, {3, false}}));
    f.shell.shown.clear();
    f.message(R"({"t":"home"})");
    // Slot 3 was already withdrawn when its guest left, so ending the call withdraws slot 2 alone.
    EXPECT_EQ(f.shell.shown, (std::vector<std::pair<int, bool>>{{2, false}}));
}

// Pictures that stop are withdrawn once stale, not before; the next one shows again.
TEST(CorePictures, PicturesThatStopAreWithdrawnAndComeBackWithTheNext) {
    // Times are passed in as plain seconds, so staleness is tested without waiting.
    ShownPictures shell;
    app::GuestPictures pictures(&shell, [](const std::string&) {});
    pictures.picture(1, aPicture(), 100.0);
    pictures.picture(4, aPicture(), 100.5);
    // Slot 1 is now exactly kStaleSeconds old and still counts as fresh; a picture has to be older
    // than that to go.
    pictures.tick(100.0 + app::GuestPictures::kStaleSeconds);
    EXPECT_EQ(shell.shown.size(), 2u) << "withdrawn while still fresh";
    // A hundredth of a second later slot 1 is over the limit. Slot 4 got its picture at 100.5, so
    // it still has 0.49 seconds left and stays.
    pictures.tick(100.01 + app::GuestPictures::kStaleSeconds);
    EXPECT_EQ(shell.shown.back(), std::make_pair(1, false));
    pictures.tick(200);
    EXPECT_EQ(shell.shown.back(), std::make_pair(4, false));
    const size_t before = shell.shown.size();
    pictures.tick(300);
    EXPECT_EQ(shell.shown.size(), before) << "withdrawn twice";
    pictures.picture(1, aPicture(), 301);
    EXPECT_EQ(shell.shown.back(), std::make_pair(1, true));
}

// Which entries of a "pictures" list are kept.
TEST(CorePictures, RectanglesAreKeptOnlyWhenWhole) {
    // A bad entry costs only itself, but a value that is no list, or a list of more than four, is
    // refused whole. Five entries with two good ones give nothing, whereas three entries that name
    // guest 2 twice and end in null keep one and drop two.
    struct Case {
        const char* list;
        int kept;  // -1: the list is unusable
        int dropped;
    };
    const Case cases[] = {
        {R"([{"g":1,"x":10,"y":20,"w":320,"h":180}])", 1, 0},
        {R"([{"g":1,"x":-5.4,"y":0.6,"w":0.6,"h":32767}])", 1, 0},  // rounded
        {R"([])", 0, 0},
        {R"([{"g":0,"x":0,"y":0,"w":1,"h":1},{"g":5,"x":0,"y":0,"w":1,"h":1},{"g":1.5,"x":0,"y":0,"w":1,"h":1}])", 0, 3},
        {R"([{"g":"1","x":0,"y":0,"w":1,"h":1},{"g":1,"x":"0","y":0,"w":1,"h":1},{"g":1,"y":0,"w":1,"h":1}])", 0, 3},
        {R"([{"g":1,"x":0,"y":0,"w":0,"h":1},{"g":1,"x":0,"y":0,"w":1,"h":-3},{"g":1,"x":0,"y":0,"w":32768,"h":1}])", 0, 3},
        {R"([{"g":1,"x":1e300,"y":0,"w":1,"h":1},{"g":1,"x":0,"y":-32768,"w":1,"h":1}])", 0, 2},
        {R"([{"g":2,"x":0,"y":0,"w":1,"h":1},{"g":2,"x":5,"y":5,"w":1,"h":1},null,7,"x"])", -1, 0},  // more than four
        {R"([{"g":2,"x":0,"y":0,"w":1,"h":1},{"g":2,"x":5,"y":5,"w":1,"h":1},null])", 1, 2},
        {R"({"g":1})", -1, 0},
        {R"("call")", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        int dropped = 0;
        const auto rects = app::GuestPictures::readRects(app::Json::parse(c.list), dropped);
        if (c.kept < 0) {
            EXPECT_FALSE(rects);
            continue;
        }
        ASSERT_TRUE(rects);
        EXPECT_EQ(static_cast<int>(rects->size()), c.kept);
        EXPECT_EQ(dropped, c.dropped);
    }
    int dropped = 0;
    const auto rounded = app::GuestPictures::readRects(app::Json::parse(R"([{"g":3,"x":-5.4,"y":0.6,"w":0.6,"h":99.5}])"), dropped);
    ASSERT_TRUE(rounded);
    // Each number goes to the nearest whole one: -5.4 to -5, 0.6 to 1 and 99.5 to 100. A width of
    // 0.6 therefore survives as 1, while a width of 0 is dropped.
    EXPECT_EQ(rounded->at(0), (app::PictureRect{3, -5, 1, 1, 100}));
}

// The page's rectangles reach the shell by view; an unknown view or an
// unusable list changes nothing and is logged once per page load; loading the
// page clears every view.
TEST(CorePictures, ThePagesRectanglesReachTheShellByView) {
    Fixture f;
    f.message(R"({"t":"pictures","view":"call","at":[{"g":1,"x":10,"y":20,"w":320,"h":180},{"g":9}]})");
    f.message(R"({"t":"pictures","view":"sala","at":[{"g":2,"x":0,"y":0,"w":1920,"h":1080}]})");
    EXPECT_EQ(f.shell.placed["call"], (std::vector<app::PictureRect>{{1, 10, 20, 320, 180}}));
    EXPECT_EQ(f.shell.placed["sala"], (std::vector<app::PictureRect>{{2, 0, 0, 1920, 1080}}));
    // The three messages that follow fail in different ways: an unknown view, a known view with an
    // unusable list, and no view at all. None may reach the shell, not even as an empty placing.
    const int placings = f.shell.placings;
    f.message(R"({"t":"pictures","view":"other","at":[]})");
    f.message(R"({"t":"pictures","view":"hdmi","at":"x"})");
    f.message(R"({"t":"pictures","at":[]})");
    EXPECT_EQ(f.shell.placings, placings);
    const std::string log = f.logText();
    const std::string line = "imágenes: la página mandó un lugar no válido; descartado";
    // Equal first and last positions mean the line occurs at most once. They are also equal when
    // it is absent, so the next check is needed to rule that out.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_NE(log.find(line), std::string::npos) << log;

    f.app->loadPage();
    EXPECT_TRUE(f.shell.placed["call"].empty());
    EXPECT_TRUE(f.shell.placed["sala"].empty());
    // The rejected message for "hdmi" placed nothing, so this entry can only come from the
    // clearing at a page load, which covers that view as well.
    EXPECT_TRUE(f.shell.placed.count("hdmi"));
}
