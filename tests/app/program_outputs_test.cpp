// The program audio outputs on fake devices: which devices are listed, the
// switcher sound and the guests' monitor through the page messages and the
// Outputs menu picks, devices that go away and come back, and the menu items.
#include <gtest/gtest.h>

#include "../call/shm_name.h"
#include "app/app_delegate.h"
#include "app/language.h"
#include "app/message.h"
#include "core_support.h"
#include "hal/fake_system.h"

using namespace tq;

namespace {

using test::FakeOutputs;

// An application on fake devices: "speakers" (stereo), "mic" (input only) and
// "hdmi" (8 channels), with its rings, log and settings in scratch places.
struct Fixture : test::DelegateParts<app::Shell, FakeOutputs> {
    // The braces give uid, name, rate, input channels and output channels, so the microphone is
    // the device whose last list is empty. These members stand before app because members are
    // built in the order they are declared: the devices are already there when the application is
    // constructed and started.
    hal::DeviceId speakers = outputs.fake.add({"speakers", "Built-in Speakers", 48000, {}, {2}});
    hal::DeviceId mic = outputs.fake.add({"mic", "USB Mic", 48000, {1}, {}});
    hal::DeviceId hdmi = outputs.fake.add({"hdmi", "LG HDR 4K", 44100, {}, {8}});
    app::AppDelegate app{platform(), rings()};

    Fixture() {
        app.start();
        // This comes after start() so that English holds whatever start() did with the flag.
        app::gES = false;  // the menu's texts in English, whatever the machine's language
    }
    // The parse result is dereferenced unchecked, so a test must pass JSON that parses.
    void message(const std::string& json) { app.didReceiveScriptMessage(*app::JsonMessage::parse(json)); }
    // The log's messages, after their 20-character time stamps.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        const std::string text = test::readFile(places.logFile);
        size_t start = 0;
        // Only text ended by a newline counts as a line. A line of 20 characters or fewer gives an
        // empty string, which keeps substr from starting past its end; a line of 25 gives its last
        // 5.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(end - start > 20 ? text.substr(start + 20, end - start - 20) : "");
        return lines;
    }
    // Compares whole messages, so a line that merely contains the text does not count.
    bool logged(const std::string& line) const {
        for (const std::string& l : logLines())
            if (l == line) return true;
        return false;
    }
};

}  // namespace

// The microphone has no output channels and is left out; the other two keep the order in which
// they were added.
TEST(ProgramOutputs, ListsDevicesThatTakeOutputForTheMenuAndThePage) {
    Fixture f;
    const auto list = app::outputDevices(f.outputs.fake);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].uid, "speakers");
    EXPECT_EQ(list[0].name, "Built-in Speakers");
    EXPECT_EQ(list[0].id, f.speakers);
    EXPECT_EQ(list[1].uid, "hdmi");
    f.message(R"({"t":"getOutputs"})");
    ASSERT_FALSE(f.page.scripts.empty());
    // The answer travels as a script run in the page. It carries uid and name but not the device
    // id, and the guard before the call makes it do nothing on a page that lacks the function.
    EXPECT_EQ(f.page.scripts.back(),
              R"(window.tqOutputs && tqOutputs([{"uid":"speakers","name":"Built-in Speakers"},)"
              R"({"uid":"hdmi","name":"LG HDR 4K"}]))");
}

TEST(ProgramOutputs, MonitorPlaysTheGuestsAndChangesOnlyTheLevelOnTheSameDevice) {
    Fixture f;
    f.message(R"({"t":"monitor","uid":"speakers","vol":0.5})");
    // The same object serves for the whole test: moving to another device or stopping changes what
    // it plays on, so the pointer stays good.
    app::ProgramAudio* mon = f.app.program.guestMonitor();
    ASSERT_NE(mon, nullptr);
    EXPECT_EQ(f.outputs.fake.started(f.speakers), 1);
    EXPECT_EQ(mon->gain.load(), 0.5f);
    EXPECT_FALSE(mon->withStudio.load());
    EXPECT_EQ(f.outputs.fake.requestedBufferFrames, app::ProgramAudio::kBufferFrames);
    EXPECT_TRUE(f.logged("escucha: invitados por speakers"));

    f.message(R"({"t":"monitor","uid":"speakers","vol":0.25})");
    EXPECT_EQ(f.outputs.fake.created(), 1);  // not restarted
    EXPECT_EQ(mon->gain.load(), 0.25f);

    struct Case {
        const char* json;
        float gain;
    };
    // A volume that is missing, negative or not a number becomes silence instead of keeping the
    // earlier level, and a huge one stops at kMaxGain.
    const Case volumes[] = {
        {R"({"t":"monitor","uid":"speakers"})", 0.0f},
        {R"({"t":"monitor","uid":"speakers","vol":-1})", 0.0f},
        {R"({"t":"monitor","uid":"speakers","vol":"loud"})", 0.0f},
        {R"({"t":"monitor","uid":"speakers","vol":1e30})", app::ProgramOutputs::kMaxGain},
    };
    for (const Case& c : volumes) {
        f.message(c.json);
        EXPECT_EQ(mon->gain.load(), c.gain) << c.json;
    }

    f.message(R"({"t":"monitor","uid":"hdmi","vol":1})");  // another device: moves there
    EXPECT_EQ(f.outputs.fake.started(f.speakers), 0);
    EXPECT_EQ(f.outputs.fake.started(f.hdmi), 1);
    // An empty uid means no monitor: the device is stopped and playing() goes back to 0.
    f.message(R"({"t":"monitor","uid":"","vol":1})");
    EXPECT_EQ(f.outputs.fake.started(f.hdmi), 0);
    EXPECT_EQ(mon->playing(), 0u);
    f.message(R"({"t":"monitor","uid":"mic","vol":1})");  // takes no output: not a choice
    EXPECT_EQ(f.outputs.fake.started(f.mic), 0);
    // A rate of 0 makes the device impossible to open although it is still listed, which leads to
    // the failure message in the log.
    f.outputs.fake.setRate("speakers", 0);
    f.message(R"({"t":"monitor","uid":"speakers","vol":1})");
    EXPECT_EQ(mon->playing(), 0u);
    EXPECT_TRUE(f.logged("escucha: no se pudo abrir speakers"));
}

TEST(ProgramOutputs, SwitcherSoundFollowsThePicksAndComesBackWithItsDevice) {
    Fixture f;
    EXPECT_EQ(f.app.program.switcher()->playing(), 0u);  // nothing chosen
    // The mix is picked while nothing plays. It must be remembered, because withStudio is expected
    // to be true once the device opens.
    f.app.pickMix(true);
    f.app.pickAudio("hdmi");
    app::ProgramAudio* sw = f.app.program.switcher();
    EXPECT_EQ(sw->playing(), f.hdmi);
    EXPECT_TRUE(sw->withStudio.load());
    EXPECT_EQ(sw->deviceRate(), 44100);
    EXPECT_TRUE(f.logged("salida HDMI: audio por hdmi a 44100 Hz"));
    EXPECT_EQ(f.page.scripts.back(), "window.tqProgramState && tqProgramState(true)");

    f.app.pickMix(false);  // the mix changes without reopening the device
    EXPECT_FALSE(sw->withStudio.load());
    EXPECT_EQ(f.outputs.fake.created(), 1);
    // Not lost: the chosen device is the one playing.
    EXPECT_FALSE(f.app.program.switcherLost(f.settings));

    f.outputs.fake.remove("hdmi");  // unplugged: the watchdog's question turns true
    EXPECT_TRUE(f.app.program.switcherLost(f.settings));
    // With the device gone, applying stops the sound but leaves the choice in the settings, which
    // is why the next question about a lost device is still true.
    f.app.applyProgram();
    EXPECT_EQ(sw->playing(), 0u);
    const hal::DeviceId back = f.outputs.fake.add({"hdmi", "LG HDR 4K", 48000, {}, {8}});
    // Plugging in alone restarts nothing: the sound counts as lost until the program is applied
    // again.
    EXPECT_TRUE(f.app.program.switcherLost(f.settings));
    f.app.applyProgram();
    EXPECT_EQ(sw->playing(), back);
    // The rate is read anew on reopening: the device left at 44100 and came back at 48000.
    EXPECT_EQ(sw->deviceRate(), 48000);

    f.app.pickAudio("");
    EXPECT_EQ(sw->playing(), 0u);
    // With no device chosen there is nothing to lose, so silence here is not a reason to reopen.
    EXPECT_FALSE(f.app.program.switcherLost(f.settings));
    EXPECT_EQ(f.page.scripts.back(), "window.tqProgramState && tqProgramState(false)");
}

TEST(ProgramOutputs, OutputsMenuItemsShowTheChoices) {
    Fixture f;
    struct Case {
        const char* hdmiAudio;
        int withStudio;
        std::vector<std::string> checked;  // titles of the checked items
    };
    // A saved uid that matches no listed device checks no audio item at all. "No audio" stays
    // unchecked too, since it stands for an empty setting and not for a missing device.
    const Case cases[] = {
        {"", 0, {"No audio", "Sound: guests only"}},
        {"hdmi", 1, {"LG HDR 4K", "Sound: guests + studio"}},
        {"gone", 0, {"Sound: guests only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hdmiAudio);
        f.settings.setText("hdmiAudio", c.hdmiAudio);
        f.settings.setInteger("hdmiWithStudio", c.withStudio);
        const auto items = f.app.program.menuItems(f.settings);
        // A heading, the silent choice, two output devices and two mixes make 6; the microphone
        // adds none.
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items[0].title, "Switcher audio to:");
        EXPECT_EQ(items[0].action, "");
        EXPECT_EQ(items[1].action + "=" + items[1].value, "pickAudio=");
        EXPECT_EQ(items[2].action + "=" + items[2].value, "pickAudio=speakers");
        EXPECT_EQ(items[3].action + "=" + items[3].value, "pickAudio=hdmi");
        EXPECT_EQ(items[4].action + "=" + items[4].value, "pickMix=0");
        EXPECT_EQ(items[5].action + "=" + items[5].value, "pickMix=1");
        std::vector<std::string> checked;
        for (const auto& item : items)
            if (item.checked) checked.push_back(item.title);
        EXPECT_EQ(checked, c.checked);
    }
}

TEST(ProgramOutputs, DeviceForADisplayMatchesNamesEitherWayIgnoringCase) {
    Fixture f;
    f.outputs.fake.add({"tv", "lg hdr 4k (HDMI 2)", 48000, {}, {2}});
    struct Case {
        const char* display;
        const char* uid;
    };
    // An empty display name needs its own answer, as an empty string is contained in every device
    // name and would otherwise match the last one.
    const Case cases[] = {
        {"LG HDR 4K", "tv"},   // both match; the last listed wins
        {"lg", "tv"},          // contained in the device names
        {"Built-in Speakers Display", "speakers"},  // contains the device's name
        {"Projector", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(f.app.program.deviceForDisplay(c.display), c.uid) << c.display;
}

// tq-call --headless on the JACK layer with no server: no devices, nothing opened.
TEST(ProgramOutputs, HeadlessWithoutAServerListsNoDevices) {
    test::TempDir home;
    const auto run = test::runHeadless(home.path(), {
        R"({"t":"getOutputs"})",
        R"({"t":"monitor","uid":"system","vol":1})",
        R"({"t":"monitor","uid":"","vol":1})",
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.scripts, (std::vector<std::string>{"window.tqOutputs && tqOutputs([])"}));
    // The monitor's messages begin with this word both when it opens a device and when it fails,
    // so its absence shows that opening was not even tried.
    for (const std::string& line : test::logMessages(home.path())) EXPECT_EQ(line.find("escucha"), std::string::npos);
}

// The 2 s watchdog reopens the switcher sound once its device is back.
TEST(ProgramOutputs, WatchdogBringsTheSwitcherSoundBack) {
    Fixture f;
    f.app.pickAudio("hdmi");
    f.outputs.fake.remove("hdmi");
    // Nothing is applied between removal and return, so only the timer running inside the main
    // loop can bring the sound back.
    const hal::DeviceId back = f.outputs.fake.add({"hdmi", "LG HDR 4K", 48000, {}, {8}});
    const app::MainLoop::Id poll = app::MainLoop::every(50, [&] {
        if (f.app.program.switcher()->playing() == back) app::MainLoop::stop();
    });
    app::MainLoop::run(30000);
    // The poll's lambda refers to this test's locals, so it must not outlive them.
    app::MainLoop::cancel(poll);
    EXPECT_EQ(f.app.program.switcher()->playing(), back);
    EXPECT_EQ(f.outputs.fake.started(back), 1);
}
