// AppDelegate's start-up on real shared memory: a ring that cannot be mapped
// only costs a log line, and the studio mix reaches the page only once the
// page has announced itself.
#include <gtest/gtest.h>

#include "../call/shm_name.h"
#include "app/app_delegate.h"
#include "app/message.h"
#include "call/writer.h"
#include "core_support.h"

using namespace tq;

TEST(CoreAppDelegate, StartsWithoutTheStudioRingAndPumpsOnlyWhenReady) {
    test::TempDir dir;
    test::ShmName in1, in2, in3, in4, out;
    app::Shell shell;
    test::RecordingPage page;
    test::RecordingUi ui;
    app::Displays displays;
    app::OutputDevices outputs;
    app::Settings settings(dir / "settings.ini");
    const app::Places places{dir / "settings.ini", dir / "sessions.json", dir / "log/TQ Call.log", dir / "root",
                             dir / "dl"};

    {
        app::AppDelegate app(app::Platform{shell, page, ui, displays, outputs, settings, places},
                             {in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), "/no/such/studio"});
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
    app::AppDelegate app(app::Platform{shell, page, ui, displays, outputs, settings, places},
                         {in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), out.c_str()});
    app.start();
    call::Mapping studio;
    ASSERT_TRUE(studio.open(out.c_str()));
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
