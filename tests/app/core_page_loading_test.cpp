// The page's view as the core decides it, without a window: navigation,
// camera and microphone, the error page, the 5-second retry while the page
// has not announced itself, the reload after the page's process ended, and
// the guest link.
#include <gtest/gtest.h>

#include "../call/shm_name.h"
#include "app/app_delegate.h"
#include "app/language.h"
#include "app/main_loop.h"
#include "app/message.h"
#include "app/page_address.h"
#include "app/page_rules.h"
#include "core_support.h"

using namespace tq;
using app::Navigation;

// An address on the page's own origin is followed in the main frame and in sub-frames alike.
// Another address is handed over only when the user started it, it is for the main frame and its
// scheme is https or mailto; the remaining cases are dropped. Plain http is dropped even on the
// page's own host and even when the user asked for it.
TEST(CorePageRules, Navigation) {
    const std::string page = "https://studio.example/call/studio?v=1";
    const struct {
        const char* target;
        bool mainFrame, userStarted;
        Navigation rule;
    } cases[] = {
        {"about:blank", true, false, Navigation::follow},
        {"about:srcdoc", false, false, Navigation::follow},
        {"https://studio.example/call/studio?v=2#r=a&k=b", true, false, Navigation::follow},
        {"https://STUDIO.example:443/other", false, false, Navigation::follow},
        // Another origin on the page's host is another site: it leaves the view.
        {"https://studio.example:8443/other", false, false, Navigation::drop},
        {"https://studio.example:8443/other", true, false, Navigation::drop},
        {"https://studio.example:8443/other", true, true, Navigation::handOver},
        {"http://studio.example/", true, false, Navigation::drop},
        {"http://studio.example/", true, true, Navigation::drop},
        {"wss://studio.example/", false, false, Navigation::drop},
        {"https://other.example/", true, true, Navigation::handOver},
        {"mailto:ana@example.org", true, true, Navigation::handOver},
        {"https://other.example/", true, false, Navigation::drop},   // not started by the user
        {"https://other.example/", false, true, Navigation::drop},   // a sub-frame
        {"http://other.example/", true, true, Navigation::drop},
        {"file:///etc/passwd", true, true, Navigation::drop},
        {"smb://studio.example/share", true, true, Navigation::drop},
        {"tq-custom://studio.example/x", true, true, Navigation::drop},
        {"javascript:alert(1)", true, true, Navigation::drop},
        {"not an address", true, true, Navigation::drop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::navigationRule(page, c.target, c.mainFrame, c.userStarted), c.rule) << c.target;
}

// The bundled page under its own scheme: its own origin only.
TEST(CorePageRules, BundledPageNavigation) {
    // The query and fragment play no part in the origin, so the same page with other parameters is
    // followed. An https address whose host is also "studio" counts as a foreign site, which is
    // why the user's click hands it over.
    const std::string page = std::string(app::kBundledStudioAddress) + "?v=1";
    const struct {
        std::string target;
        bool mainFrame, userStarted;
        Navigation rule;
    } cases[] = {
        {page + "#r=a&k=b", true, false, Navigation::follow},
        {std::string(app::kBundledStudioAddress) + "?demo=1&v=2#sala", true, false, Navigation::follow},
        {"tq-studio://studio/studio.css", false, false, Navigation::follow},
        {"tq-studio://other/call/studio", true, true, Navigation::drop},
        {"tq-studio://studio:1/call/studio", true, true, Navigation::drop},
        {"tq-custom://studio/call/studio", true, true, Navigation::drop},
        {"http://studio/call/studio", true, true, Navigation::drop},
        {"https://studio/call/studio", true, false, Navigation::drop},
        {"https://studio/call/studio", true, true, Navigation::handOver},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::navigationRule(page, c.target, c.mainFrame, c.userStarted), c.rule) << c.target;
}

// The version goes in front of any fragment, joined with "?" or, when a query is already there,
// with "&". Room and key are added only when both are given, percent-encoded, and they replace a
// fragment the setting had: "p?a=1#top" with r and k becomes "p?a=1&v=7#r=r&k=k".
TEST(CorePageRules, PageAddress) {
    const struct {
        const char* setting;
        const char* room;
        const char* key;
        std::string address;
    } cases[] = {
        {"", "", "", app::defaultStudioAddress() + "?v=7"},
        {"https://s.example/call/studio", "", "", "https://s.example/call/studio?v=7"},
        {"https://s.example/call/studio", "sala 1", "k&#", "https://s.example/call/studio?v=7#r=sala%201&k=k%26%23"},
        {"https://s.example/call/studio", "sala", "", "https://s.example/call/studio?v=7"},
        // A keyed room goes as it is: "~" is unreserved.
        {"https://s.example/call/studio", "~S-ot27Rfr6Qu0UB-hnPQ2N", "key-12345678",
         "https://s.example/call/studio?v=7#r=~S-ot27Rfr6Qu0UB-hnPQ2N&k=key-12345678"},
        {"tq-studio://studio/call/studio?demo=1", "", "", "tq-studio://studio/call/studio?demo=1&v=7"},
        {"tq-studio://studio/call/studio?demo=1", "r", "k", "tq-studio://studio/call/studio?demo=1&v=7#r=r&k=k"},
        {"https://s.example/p#top", "", "", "https://s.example/p?v=7#top"},
        {"https://s.example/p?a=1#top", "r", "k", "https://s.example/p?a=1&v=7#r=r&k=k"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::pageAddress(c.setting, c.room, c.key, 7), c.address) << c.setting;
}

// Scheme, host and port must all agree, with a missing https port equal to 443. The host is
// compared whole, so a longer name that merely begins with the page's host is refused. Two empty
// or two file addresses are refused although they are identical, since neither has an origin to
// grant to.
TEST(CorePageRules, MediaOnlyForThePagesOrigin) {
    const struct {
        const char* page;
        const char* requester;
        bool granted;
    } cases[] = {
        {"https://studio.example/call/studio?v=1", "https://studio.example/x", true},
        {"https://studio.example/call/studio", "https://studio.example:443/", true},
        {"http://127.0.0.1:8080/p", "http://127.0.0.1:8080/", true},
        {"http://127.0.0.1:8080/p", "http://127.0.0.1:8081/", false},
        {"http://127.0.0.1:8080/p", "http://127.0.0.2:8080/", false},
        {"https://studio.example/p", "http://studio.example/", false},
        {"https://studio.example/p", "https://evil.example/", false},
        {"https://studio.example/p", "https://studio.example.evil.example/", false},
        {"https://studio.example/p", "", false},
        {"", "", false},
        {"file:///a", "file:///a", false},
        {"tq-studio://studio/call/studio?v=1", "tq-studio://studio/", true},
        {"tq-studio://studio/call/studio?v=1", "tq-studio://other/", false},
        {"tq-studio://studio/call/studio?v=1", "tq-custom://studio/", false},
        {"tq-studio://studio/call/studio?v=1", "https://studio/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::sameOrigin(c.page, c.requester), c.granted) << c.requester;
}

// The description can hold text from outside, so its markup has to arrive escaped: "<" becomes
// "&lt;" and "'" becomes "&apos;". The page's own sentences go through the same escaping, as
// "Can&apos;t" shows.
TEST(CorePageRules, ErrorPageShowsTheDescriptionAsText) {
    app::gES = false;
    const std::string html = app::errorPageHtml("<script>tq()</script> & 'x'");
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;tq()&lt;/script&gt; &amp; &apos;x&apos;"), std::string::npos);
    EXPECT_NE(html.find("Can&apos;t open the studio page. Is there internet?"), std::string::npos);
    app::gES = true;
    EXPECT_NE(app::errorPageHtml("").find("No se puede abrir la página del estudio."), std::string::npos);
    // gES is shared by the whole process. Without putting it back, tests that run later would get
    // Spanish texts.
    app::gES = false;
}

namespace {

// A started delegate over the test parts. The parts belong to the base class, so they exist before
// the delegate and are destroyed after it.
struct Core : test::DelegateParts<> {
    std::unique_ptr<app::AppDelegate> app;

    Core() {
        // The address has to be in the settings before the delegate starts, because the first page
        // load happens within this constructor.
        settings.setText("studioURL", "https://studio.example/call/studio");
        app = std::make_unique<app::AppDelegate>(platform(), rings());
        app->start();
    }
    // The parsed message is dereferenced unchecked, so the line must be a JSON object; for other
    // input parse gives nullptr.
    void post(const char* line) { app->didReceiveScriptMessage(*app::JsonMessage::parse(line)); }
    // The file is read anew on each call. The message must follow a space and end its line, so a
    // longer message that only begins with this text does not count.
    bool logHas(const std::string& message) {
        return test::readFile(places.logFile).find(" " + message + "\n") != std::string::npos;
    }
};

// Runs the main loop until `done` holds or `seconds` pass.
template <typename F>
bool waitFor(F done, int seconds) {
    // The condition is tested before each slice of 100 ms, so 30 seconds means at most 300 slices
    // and a condition that already holds costs no wait. The extra call after the loop catches one
    // that came true in the last slice.
    for (int i = 0; i < seconds * 10 && !done(); ++i) app::MainLoop::run(100);
    return done();
}

}  // namespace

// Starting gives the first load, and each failure shows an error page. The counts of loads and
// error pages together tell a retry from a mere failure.
TEST(CorePageLoading, RetriesUntilThePageAnnouncesItself) {
    Core core;
    ASSERT_EQ(core.page.loads.size(), 1u);
    core.app->loadFailed("Could not connect: <b>refused</b>");
    EXPECT_TRUE(core.logHas("error al cargar: Could not connect: <b>refused</b>"));
    ASSERT_EQ(core.page.htmls.size(), 1u);
    EXPECT_NE(core.page.htmls[0].find("&lt;b&gt;refused&lt;/b&gt;"), std::string::npos);

    // Failing again keeps one retry pending, not two.
    core.app->loadFailed("again");
    // The 30 seconds are only a ceiling for a slow machine; the wait ends as soon as the retry has
    // loaded the page.
    ASSERT_TRUE(waitFor([&] { return core.page.loads.size() >= 2; }, 30));
    // Two failures came before the retry. Had each left its own timer, the second would fire
    // within this further full period and raise the count to 3.
    app::MainLoop::run(app::AppDelegate::kRetryMs + 1500);
    EXPECT_EQ(core.page.loads.size(), 2u);

    // Once the page has announced itself a failure shows the error page only.
    core.post(R"({"t":"getSessions"})");
    core.app->loadFailed("later");
    // Three failures so far, three error pages: the one for "later" is shown too, even though no
    // retry follows it.
    EXPECT_EQ(core.page.htmls.size(), 3u);
    // Waits longer than a retry takes, since an unchanged count means something only after a
    // pending retry would have fired.
    app::MainLoop::run(app::AppDelegate::kRetryMs + 1500);
    EXPECT_EQ(core.page.loads.size(), 2u);
}

TEST(CorePageLoading, ProcessEndReloadsAndNavigationIsHandedOverOrDropped) {
    Core core;
    core.post(R"({"t":"ready"})");
    core.app->pageProcessEnded();
    EXPECT_TRUE(core.logHas("la página se cerró: recargando"));
    // One load comes from the start and one from the reload. The reload happens inside
    // pageProcessEnded, with no retry delay, because the main loop has not run in between.
    EXPECT_EQ(core.page.loads.size(), 2u);
    // The announcement belonged to the page that ended, so the reloaded one has to announce itself
    // again.
    EXPECT_FALSE(core.app->pageReady);

    // True lets the view follow the address. False covers both other rules, which differ in what
    // they leave behind: a hand-over adds to ui.opened, a drop writes a log line.
    EXPECT_TRUE(core.app->decideNavigation("https://studio.example/x", true, false));
    EXPECT_FALSE(core.app->decideNavigation("http://studio.example/x", true, false));
    EXPECT_TRUE(core.logHas("navegación descartada: http://studio.example/x"));
    EXPECT_FALSE(core.app->decideNavigation("https://other.example/", true, true));
    EXPECT_EQ(core.ui.opened, std::vector<std::string>{"https://other.example/"});
    EXPECT_FALSE(core.app->decideNavigation("file:///etc/passwd", true, true));
    EXPECT_TRUE(core.logHas("navegación descartada: file:///etc/passwd"));
    // The dropped file address was not opened on the way: the only entry is still the https one.
    EXPECT_EQ(core.ui.opened.size(), 1u);

    EXPECT_TRUE(core.app->mediaAllowed("https://studio.example/"));
    EXPECT_FALSE(core.app->mediaAllowed("https://studio.example:8443/"));
}

// menuAction answers true for an action the core takes on, even when it has nothing to copy, and
// false for one it leaves to the shell.
TEST(CorePageLoading, MenuActions) {
    Core core;
    EXPECT_TRUE(core.app->menuAction("copyLink"));  // home screen: only the beep
    EXPECT_TRUE(core.ui.pasteboard.empty());
    EXPECT_TRUE(core.app->menuAction("reloadPage"));
    ASSERT_EQ(core.page.loads.size(), 2u);
    // Loads within one second still differ before the fragment, so the view loads again.
    EXPECT_NE(core.page.loads[0], core.page.loads[1]);
    EXPECT_TRUE(core.app->menuAction("about"));
    ASSERT_EQ(core.ui.alerts.size(), 1u);
    EXPECT_EQ(core.ui.alerts[0].message, "TQ Call 0.10");
    for (const char* shellOwn : {"hide", "cut", "copy", "paste", "selectAll", "performMiniaturize"})
        EXPECT_FALSE(core.app->menuAction(shellOwn)) << shellOwn;
}
