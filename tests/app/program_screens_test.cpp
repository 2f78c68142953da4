// The program screens on two fake displays (TQ Call's own and a TV) and fake
// audio devices: the Outputs menu, choosing displays, the page's window
// requests, a display without a name, a display unplugged and plugged again,
// and the program state.
#include <gtest/gtest.h>

#include <map>

#include "app/app_delegate.h"
#include "app/language.h"
#include "app/message.h"
#include "core_support.h"
#include "hal/fake_system.h"

using namespace tq;

namespace {

using test::FakeOutputs;

// Displays the test plugs and unplugs; program windows as the shell would
// keep them once the page opened one.
class FakeDisplays final : public app::Displays {
public:
    // The two flags are separate because a window can stay on its display, visible, after the
    // page's picture has left it.
    struct Window {
        size_t screen = 0;
        bool visible = false;
        bool showsPage = false;
    };

    std::vector<app::Screen> screens() const override { return list; }
    bool hasProgramWindow(const std::string& output) const override { return windows.count(output) != 0; }
    // Moves the window or makes its record, and leaves showsPage alone: putting a window on a
    // display does not fill it.
    void showProgram(const std::string& output, size_t screen) override {
        windows[output].screen = screen;
        windows[output].visible = true;
    }
    // Keeps the display's number and clears both flags.
    void hideProgram(const std::string& output) override { windows[output] = {windows[output].screen, false, false}; }
    void blankProgram(const std::string& output) override {
        // The check comes first because operator[] would add a record, and hasProgramWindow()
        // would then report a window that was never opened.
        if (hasProgramWindow(output)) windows[output].showsPage = false;
    }
    void popUpMenu(const std::vector<app::OutputsItem>& items) override { poppedUp = items.size(); }

    // What the shell does when the core lets the page open a window.
    void pageOpened(const app::ProgramWindow& w) { windows[w.output] = {w.screen, true, true}; }

    // Name, width, height and whether the application's own window is there. Tests edit this list
    // to plug and unplug, and since screens() returns a copy of it as it stands, a change shows at
    // the next call.
    std::vector<app::Screen> list = {{"DELL U2720Q", 3840, 2160, true}, {"LG HDR 4K", 1920, 1080, false}};
    std::map<std::string, Window> windows;
    size_t poppedUp = 0;
};

struct Fixture : test::DelegateParts<app::Shell, FakeOutputs, FakeDisplays> {
    hal::DeviceId speakers = outputs.fake.add({"speakers", "Built-in Speakers", 48000, {}, {2}});
    // This name contains the TV's display name, which lets choosing that display bring its sound
    // along. No device name matches the other display.
    hal::DeviceId tv = outputs.fake.add({"tv", "LG HDR 4K (HDMI)", 48000, {}, {2}});
    app::AppDelegate app{platform(), rings()};

    Fixture() {
        app.start();
        app::gES = false;
    }
    void message(const std::string& json) { app.didReceiveScriptMessage(*app::JsonMessage::parse(json)); }
    // A session open and its page announced: pictures may be opened.
    void inSession() {
        // The order matters: open looks up by id the session saved here, and ready is the page's
        // word that it has loaded.
        message(R"({"t":"saveSessions","sessions":[{"id":"s1","room":"r1","key":"k1","title":"T"}]})");
        message(R"({"t":"open","id":"s1"})");
        message(R"({"t":"ready"})");
    }
    std::string lastScript() const { return page.scripts.empty() ? "" : page.scripts.back(); }
    // Searches everything run since the list was last cleared, so a test clears it first when it
    // asks about a single step.
    bool ran(const std::string& script) const {
        for (const std::string& s : page.scripts)
            if (s == script) return true;
        return false;
    }
};

// Writes an item as one line: check mark, title, action, output and value. An empty output drops
// its space, while an empty value leaves a space at the end, as in "Off -> pickScreen hdmi ".
// Headings and the separator have no action and show their title alone.
std::string describe(const app::OutputsItem& item) {
    std::string text = item.checked ? "[x] " : "";
    text += item.title;
    if (!item.action.empty()) text += " -> " + item.action + " " + item.output + (item.output.empty() ? "" : " ") + item.value;
    return text;
}

}  // namespace

TEST(ProgramScreens, OutputsMenuInBothLanguages) {
    Fixture f;
    // Written straight into the settings, so no pick runs and no alert is raised.
    f.settings.setText("hdmiScreen", "LG HDR 4K");
    f.settings.setText("hdmiAudio", "tv");
    // The empty line is the separator between the switcher's part and the room monitor's. The room
    // has no saved display, so its "Off" is the checked item.
    const std::vector<std::string> english = {
        "Switcher (backup recording), picture on:",
        "Off -> pickScreen hdmi ",
        "DELL U2720Q  (3840×2160) — TQ Call is here -> pickScreen hdmi DELL U2720Q",
        "[x] LG HDR 4K  (1920×1080) -> pickScreen hdmi LG HDR 4K",
        "Switcher audio to:",
        "No audio -> pickAudio ",
        "Built-in Speakers -> pickAudio speakers",
        "[x] LG HDR 4K (HDMI) -> pickAudio tv",
        "[x] Sound: guests only -> pickMix 0",
        "Sound: guests + studio -> pickMix 1",
        "",
        "Room monitor:",
        "[x] Off -> pickScreen sala ",
        "DELL U2720Q  (3840×2160) — TQ Call is here -> pickScreen sala DELL U2720Q",
        "LG HDR 4K  (1920×1080) -> pickScreen sala LG HDR 4K",
    };
    const std::vector<std::string> spanish = {
        "Mesa (grabación de seguridad), imagen en:",
        "Apagado -> pickScreen hdmi ",
        "DELL U2720Q  (3840×2160) — aquí está TQ Call -> pickScreen hdmi DELL U2720Q",
        "[x] LG HDR 4K  (1920×1080) -> pickScreen hdmi LG HDR 4K",
        "Audio de la mesa por:",
        "Sin audio -> pickAudio ",
        "Built-in Speakers -> pickAudio speakers",
        "[x] LG HDR 4K (HDMI) -> pickAudio tv",
        "[x] Suena: solo los invitados -> pickMix 0",
        "Suena: invitados + estudio (la conversación entera) -> pickMix 1",
        "",
        "Monitor de la sala (para que los del estudio vean al invitado):",
        "[x] Apagado -> pickScreen sala ",
        "DELL U2720Q  (3840×2160) — aquí está TQ Call -> pickScreen sala DELL U2720Q",
        "LG HDR 4K  (1920×1080) -> pickScreen sala LG HDR 4K",
    };
    for (const bool es : {false, true}) {
        // The texts are chosen when the items are built, so one application gives both languages
        // in turn.
        app::gES = es;
        std::vector<std::string> items;
        for (const auto& item : f.app.outputsItems()) items.push_back(describe(item));
        EXPECT_EQ(items, es ? spanish : english);
    }
    app::gES = false;

    // The room monitor on the TV (the switcher goes off), the switcher gone: checks follow.
    f.settings.setText("hdmiScreen", "");
    f.settings.setText("salaScreen", "LG HDR 4K");
    std::vector<std::string> checked;
    for (const auto& item : f.app.outputsItems())
        if (item.checked) checked.push_back(describe(item));
    // Turning the picture off leaves the sound's check where it was: display and audio are
    // separate settings.
    EXPECT_EQ(checked, (std::vector<std::string>{"[x] Off -> pickScreen hdmi ", "[x] LG HDR 4K (HDMI) -> pickAudio tv",
                                                  "[x] Sound: guests only -> pickMix 0",
                                                  "[x] LG HDR 4K  (1920×1080) -> pickScreen sala LG HDR 4K"}));

    // The page can ask for the same menu. The fake keeps only the number of items, headings and
    // separator included.
    f.message(R"({"t":"hdmiMenu"})");
    EXPECT_EQ(f.displays.poppedUp, english.size());
}

TEST(ProgramScreens, ChoosingADisplay) {
    struct Case {
        const char* what;
        std::string output, name;
        int answer;  // to the alert about TQ Call's own display
        std::string hdmiBefore, salaBefore, audioBefore;
        std::string hdmiAfter, salaAfter, audioAfter;
        bool asked;
    };
    // The three values before and after are the switcher's display, the room's display and the
    // switcher's sound. A display serves one output at a time, so in the fourth case the room gets
    // the TV and the switcher's setting becomes empty. Sound is filled in only if none was chosen:
    // an empty one becomes "tv" with the TV, while "speakers" stays.
    const Case cases[] = {
        {"own display, OK cancels", "hdmi", "DELL U2720Q", 0, "LG HDR 4K", "", "", "LG HDR 4K", "", "", true},
        {"own display for the room, OK cancels", "sala", "DELL U2720Q", 0, "", "LG HDR 4K", "", "", "LG HDR 4K", "",
         true},
        {"own display, used anyway", "sala", "DELL U2720Q", 1, "", "", "", "", "DELL U2720Q", "", true},
        {"the room takes the switcher's display", "sala", "LG HDR 4K", 0, "LG HDR 4K", "", "", "", "LG HDR 4K", "",
         false},
        {"the switcher takes the room's display", "hdmi", "LG HDR 4K", 0, "", "LG HDR 4K", "speakers", "LG HDR 4K",
         "", "speakers", false},
        {"switcher display brings its sound", "hdmi", "LG HDR 4K", 0, "", "", "", "LG HDR 4K", "", "tv", false},
        {"switcher off keeps the sound", "hdmi", "", 0, "LG HDR 4K", "DELL U2720Q", "tv", "", "DELL U2720Q", "tv",
         false},
        {"a display without a sound of its name", "hdmi", "DELL U2720Q", 1, "", "", "", "DELL U2720Q", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.settings.setText("hdmiScreen", c.hdmiBefore);
        f.settings.setText("salaScreen", c.salaBefore);
        f.settings.setText("hdmiAudio", c.audioBefore);
        // The number of the button pressed, counted from 0: 0 is OK, which cancels, and 1 is "Use
        // it anyway". It has to be set before the pick, which asks at once.
        f.ui.answer = c.answer;
        // Drops what start() may have run, so that the last check sees only what this pick sent.
        f.page.scripts.clear();
        // Goes in as a menu item, with the display's name as its value and the output last, so the
        // dispatch by action is covered as well.
        f.app.pickOutput({"", "pickScreen", c.name, false, c.output});
        EXPECT_EQ(f.settings.text("hdmiScreen"), c.hdmiAfter);
        EXPECT_EQ(f.settings.text("salaScreen"), c.salaAfter);
        EXPECT_EQ(f.settings.text("hdmiAudio"), c.audioAfter);
        // The question depends on the display and not on the output: both the switcher and the
        // room ask about the application's own display, and neither asks about the TV.
        ASSERT_EQ(f.ui.alerts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(f.ui.alerts[0].message, "That's the screen TQ Call is on");
            EXPECT_EQ(f.ui.alerts[0].informative, "The guest picture would cover it.");
            EXPECT_EQ(f.ui.alerts[0].buttons, (std::vector<std::string>{"OK", "Use it anyway"}));
        }
        // A choice taken tells the page whether a program output is in use; a cancelled one says nothing.
        const bool taken = !(c.asked && c.answer == 0);
        EXPECT_EQ(f.page.scripts.empty(), !taken);
    }
}

TEST(ProgramScreens, WindowRequestsFromThePage) {
    struct Case {
        std::string hdmiScreen, salaScreen, address;
        std::string output;  // empty: refused
        size_t screen;
    };
    // Only an address ending in exactly "#sala" means the room; "#salad", no fragment and an empty
    // address all mean the switcher. The output meant must have a saved display that is connected,
    // and is refused otherwise, even if the other output has one. The screen is the place in the
    // list from 0, so the TV is 1.
    const Case cases[] = {
        {"LG HDR 4K", "", "http://studio/program#hdmi", "hdmi", 1},
        {"", "LG HDR 4K", "http://studio/program#sala", "sala", 1},
        {"LG HDR 4K", "DELL U2720Q", "http://studio/program#sala", "sala", 0},
        {"LG HDR 4K", "DELL U2720Q", "http://studio/program#salad", "hdmi", 1},
        {"LG HDR 4K", "DELL U2720Q", "http://studio/program", "hdmi", 1},
        {"LG HDR 4K", "DELL U2720Q", "", "hdmi", 1},
        {"LG HDR 4K", "", "http://studio/program#sala", "", 0},
        {"", "LG HDR 4K", "http://studio/program#hdmi", "", 0},
        {"Sony Bravia", "", "http://studio/program#hdmi", "", 0},
    };
    // One application serves all the cases because every case writes both settings.
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hdmiScreen + " / " + c.salaScreen + " / " + c.address);
        f.settings.setText("hdmiScreen", c.hdmiScreen);
        f.settings.setText("salaScreen", c.salaScreen);
        const auto w = f.app.programWindowRequest(c.address);
        ASSERT_EQ(w.has_value(), !c.output.empty());
        // A refused request has no window to look into.
        if (!w) continue;
        EXPECT_EQ(w->output, c.output);
        EXPECT_EQ(w->screen, c.screen);
    }
}

// A display whose model has no name (a Wayland output may have none) is
// offered, chosen and used under its place in the list.
TEST(ProgramScreens, ADisplayWithoutANameGoesByItsPlace) {
    Fixture f;
    // Changed after start(), which works because the list is asked for again each time.
    f.displays.list[1].name = "";
    std::vector<std::string> offered;
    for (const auto& item : f.app.outputsItems())
        if (item.action == "pickScreen" && item.output == "hdmi") offered.push_back(describe(item));
    // Places are counted from 1 in the text, so index 1 is offered as "Display 2", as title and as
    // value.
    EXPECT_EQ(offered,
              (std::vector<std::string>{"[x] Off -> pickScreen hdmi ",
                                        "DELL U2720Q  (3840×2160) — TQ Call is here -> pickScreen hdmi DELL U2720Q",
                                        "Display 2  (1920×1080) -> pickScreen hdmi Display 2"}));
    f.inSession();
    f.app.pickScreen("hdmi", "Display 2");
    // The made-up name is what gets saved, so the window request below has to turn it back into
    // index 1.
    EXPECT_EQ(f.settings.text("hdmiScreen"), "Display 2");
    EXPECT_TRUE(f.ran("window.tqOpenProgram && tqOpenProgram('hdmi')"));
    const auto w = f.app.programWindowRequest("http://studio/program#hdmi");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->screen, 1u);
}

TEST(ProgramScreens, UnpluggedDisplayClosesThePictureAndReplugOpensItAgain) {
    Fixture f;
    // Needed before the pick: outside a session the page would not be asked to open the picture.
    f.inSession();
    f.app.pickScreen("hdmi", "LG HDR 4K");
    EXPECT_TRUE(f.ran("window.tqOpenProgram && tqOpenProgram('hdmi')"));
    EXPECT_FALSE(f.ran("window.tqOpenProgram && tqOpenProgram('sala')"));
    // Plays the whole round trip: the core asks the page, the page asks for a window, the core
    // grants it with a display, and the shell opens it.
    const auto w = f.app.programWindowRequest("http://studio/program#hdmi");
    ASSERT_TRUE(w);
    f.displays.pageOpened(*w);

    // Copied before the list shrinks, to be plugged in again later.
    const app::Screen tv = f.displays.list[1];
    f.displays.list.pop_back();
    f.page.scripts.clear();
    f.app.applyProgram();  // what the shell does when a display goes
    // The whole list is compared, so closing must be the only thing asked of the page.
    EXPECT_EQ(f.page.scripts, (std::vector<std::string>{"window.tqCloseProgram && tqCloseProgram('hdmi')"}));
    EXPECT_FALSE(f.displays.windows["hdmi"].visible);
    EXPECT_FALSE(f.displays.windows["hdmi"].showsPage);
    // The choice outlives the display. Without it, there would be nothing to reopen from when the
    // display returns.
    EXPECT_EQ(f.settings.text("hdmiScreen"), "LG HDR 4K");
    EXPECT_FALSE(f.app.programWindowRequest("http://studio/program#hdmi"));

    // Plugged in again, now listed first.
    f.displays.list.insert(f.displays.list.begin(), tv);
    f.page.scripts.clear();
    f.app.applyProgram();
    EXPECT_EQ(f.page.scripts, (std::vector<std::string>{"window.tqOpenProgram && tqOpenProgram('hdmi')"}));
    EXPECT_TRUE(f.displays.windows["hdmi"].visible);
    // The display is found again by name: the window was on index 1 and moves to 0, where the TV
    // is now listed. An index remembered from before would point at the wrong display.
    EXPECT_EQ(f.displays.windows["hdmi"].screen, 0u);

    // The page closes its picture, then the session is left: windows stay, empty.
    f.displays.pageOpened({"hdmi", 0});
    f.app.programPageClosed("hdmi");
    EXPECT_TRUE(f.displays.windows["hdmi"].visible);
    EXPECT_FALSE(f.displays.windows["hdmi"].showsPage);
    // Filled again so that leaving the session has a picture to take away.
    f.displays.pageOpened({"hdmi", 0});
    f.message(R"({"t":"home"})");
    EXPECT_FALSE(f.displays.windows["hdmi"].showsPage);

    // Outside a session the page is not asked to open anything.
    f.page.scripts.clear();
    f.app.applyProgram();
    // The display is still chosen and connected; only the session is missing, and that alone holds
    // the request back.
    EXPECT_FALSE(f.ran("window.tqOpenProgram && tqOpenProgram('hdmi')"));
}

TEST(ProgramScreens, ProgramStateSaysWhetherAnOutputIsInUse) {
    struct Case {
        std::string hdmiScreen, salaScreen, hdmiAudio;
        bool inUse;
    };
    // A chosen display counts only while it is connected, so two absent ones give false. Either
    // display or the sound alone is enough for true.
    const Case cases[] = {
        {"", "", "", false},
        {"LG HDR 4K", "", "", true},
        {"", "DELL U2720Q", "", true},
        {"Sony Bravia", "Philips", "", false},
        {"", "", "speakers", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hdmiScreen + " / " + c.salaScreen + " / " + c.hdmiAudio);
        Fixture f;
        f.settings.setText("hdmiScreen", c.hdmiScreen);
        f.settings.setText("salaScreen", c.salaScreen);
        // Cleared so that the last script can only come from the pick below.
        f.page.scripts.clear();
        // Picking the sound makes the application report its state, even when the pick is empty.
        // The displays were written straight into the settings, so the report must read them from
        // there.
        f.app.pickAudio(c.hdmiAudio);
        EXPECT_EQ(f.lastScript(), std::string("window.tqProgramState && tqProgramState(") +
                                      (c.inUse ? "true" : "false") + ")");
    }
}
