// AppDelegate's start-up on real shared memory: a ring that cannot be mapped
// only costs a log line, and the studio mix reaches the page only once the
// page has announced itself.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "../call/shm_name.h"
#include "app/app_delegate.h"
#include "app/base64.h"
#include "app/main_loop.h"
#include "app/language.h"
#include "app/message.h"
#include "call/clock.h"
#include "call/writer.h"
#include "core_support.h"

using namespace tq;

TEST(CoreAppDelegate, StartsWithoutTheStudioRingAndPumpsOnlyWhenReady) {
    test::DelegateParts<> parts;
    test::RecordingPage& page = parts.page;
    const app::Places& places = parts.places;

    {
        auto noStudio = parts.rings();
        noStudio[4] = "/no/such/studio";
        app::AppDelegate app(parts.platform(), noStudio);
        app.start();
        EXPECT_EQ(page.loads.size(), 1u);
        app.didReceiveScriptMessage(*app::JsonMessage::parse(R"({"t":"ready"})"));
        app.pumpOut();
        EXPECT_TRUE(page.scripts.empty());
    }
    const std::string log = test::readFile(places.logFile);
    EXPECT_NE(log.find(" == TQ Call 0.10 ==\n"), std::string::npos);
    EXPECT_NE(log.find(" no se pudo abrir /no/such/studio\n"), std::string::npos);

    page.scripts.clear();
    app::AppDelegate app(parts.platform(), parts.rings());
    app.start();
    call::Mapping studio;
    ASSERT_TRUE(studio.open(parts.out.c_str()));
    call::Writer writer;
    std::vector<float> l(480, 0.5f), r(480, -0.5f);
    auto tick = [&] {
        writer.write(*studio.shared, l.data(), r.data(), 480, 48000);
        page.scripts.clear();
        app.pumpOut();
        return page.scripts.size();
    };
    EXPECT_EQ(tick(), 0u);  // the page is not ready
    EXPECT_EQ(tick(), 0u);
    app.didReceiveScriptMessage(*app::JsonMessage::parse(R"({"t":"getSessions"})"));
    EXPECT_EQ(tick(), 0u);  // the writer's first format: the pump takes up its position
    EXPECT_EQ(tick(), 1u);
    EXPECT_EQ(page.scripts[0].compare(0, 27, "window.tqPcmOut&&tqPcmOut('"), 0);
    // A reload makes the page not ready until it announces itself again.
    app.loadPage();
    EXPECT_EQ(tick(), 0u);
    app.didReceiveScriptMessage(*app::JsonMessage::parse(R"({"t":"ready"})"));
    EXPECT_EQ(tick(), 1u);
}

// The shell is asked for its menu bar and window only once the language is
// chosen, the log open, the rings mapped and the store loaded; the page loads
// after the window.
TEST(CoreAppDelegate, TheShellBuildsAfterTheCoreIsReady) {
    struct Snapshot {
        std::string step;
        bool spanish, logOpen, ringMapped, storeLoaded;
        size_t pageLoads;
    };
    struct WatchingShell final : app::Shell {
        app::AppDelegate* app = nullptr;
        test::RecordingPage* page = nullptr;
        std::vector<Snapshot> seen;
        void take(const char* step) {
            seen.push_back({step, app::gES, app->log.isOpen(), app->audio.guestRing(1) != nullptr,
                            app->sessions.contents().value("sessions", app::Json::array()).size() == 1,
                            page->loads.size()});
        }
        void beginActivity(const std::string&) override { take("activity"); }
        void buildMenu(const std::vector<app::Menu>&) override { take("menu"); }
        void buildWindow() override { take("window"); }
    };
    test::DelegateParts<WatchingShell> parts;
    WatchingShell& shell = parts.shell;
    test::RecordingPage& page = parts.page;
    test::writeFile(parts.places.storeFile, R"({"sessions":[{"id":"S1"}]})");
    setenv("LANGUAGE", "es_ES", 1);
    app::AppDelegate app(parts.platform(), parts.rings());
    shell.app = &app;
    shell.page = &page;
    app.start();
    unsetenv("LANGUAGE");
    ASSERT_EQ(shell.seen.size(), 3u);
    EXPECT_EQ(shell.seen[0].step, "activity");
    EXPECT_TRUE(shell.seen[0].spanish);
    EXPECT_FALSE(shell.seen[0].logOpen);
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(shell.seen[i].step);
        EXPECT_TRUE(shell.seen[i].spanish && shell.seen[i].logOpen && shell.seen[i].ringMapped &&
                    shell.seen[i].storeLoaded);
        EXPECT_EQ(shell.seen[i].pageLoads, 0u);
    }
    EXPECT_EQ(shell.seen[1].step, "menu");
    EXPECT_EQ(shell.seen[2].step, "window");
    EXPECT_EQ(page.loads.size(), 1u);
}

// A guest ring removed from /dev/shm and made anew by a plug-in while TQ Call
// runs: within a second of its main loop the page's audio goes into the new
// ring, and the switcher sound plays from it.
TEST(CoreAppDelegate, FollowsAGuestRingMadeAnew) {
    test::DelegateParts<> parts;
    app::AppDelegate app(parts.platform(), parts.rings());
    app.start();
    ASSERT_EQ(shm_unlink(parts.in1.c_str()), 0);
    call::Mapping plugin;
    ASSERT_TRUE(plugin.open(parts.in1.c_str()));
    app::MainLoop::run(1200);

    std::vector<float> frames(2 * 480, 0.25f);
    std::string b64;
    app::base64::encode(frames.data(), frames.size() * 4, b64);
    for (int i = 0; i < 10; ++i)
        app.didReceiveScriptMessage(*app::JsonMessage::parse(R"({"t":"pcm","g":1,"b64":")" + b64 + "\"}"));
    EXPECT_EQ(plugin.shared->written.load(), 4800u) << "the guest still goes into the removed ring";

    app::ProgramAudio* switcher = app.program.switcher();
    ASSERT_NE(switcher, nullptr);
    std::vector<float> out(2 * 256);
    hal::Buffer buffer{2, static_cast<uint32_t>(out.size() * 4), out.data()};
    hal::BufferList list{1, &buffer};
    switcher->render(&list, call::monotonicSeconds());
    EXPECT_FLOAT_EQ(out[0], 0.25f) << "the switcher sound does not play the new ring";
}
