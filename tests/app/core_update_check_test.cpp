// The update check's decisions with a scripted update service: the schedule,
// what each answer means for silent and requested checks, the offer's three
// buttons and the "skipVersion" setting, both languages.
#include <gtest/gtest.h>

#include "app/language.h"
#include "app/update_check.h"
#include "core_support.h"

using namespace tq;

namespace {

// Answers at once with `body`; a download answers with `downloadPath`.
class ScriptedUpdates final : public app::Updates {
public:
    // The callback runs before this returns, so a test can look at the alerts as soon as check()
    // is back. An unset body arrives as nullopt, which the check reports as "Couldn't check for
    // updates".
    void fetchLatest(std::function<void(std::optional<std::string>)> done) override { done(body); }
    void download(const std::string& address, const std::string& version,
                  std::function<void(std::string)> done) override {
        // Address and version are joined by a space, so one string comparison checks both
        // arguments.
        downloads.push_back(address + " " + version);
        // An empty path, the default here, makes the check report a failed download; a path that
        // isn't empty is opened.
        done(downloadPath);
    }
    void openPackage(const std::string& path) override { opened.push_back(path); }

    std::optional<std::string> body;
    std::string downloadPath;
    std::vector<std::string> downloads, opened;
};

// The order of the members matters: settings builds its file path from dir, and check is
// initialized with ui, settings, log and updates. With check last, they are constructed before it
// and destroyed after it.
struct Fixture {
    explicit Fixture(app::Updates* service = nullptr)
        : check({ui, settings, log, service != nullptr ? service : &updates, [this] { return sessionOpen; },
                 [this] { ++quits; }},
                [this](unsigned ms, bool repeat, app::MainLoop::Task task) {
                    // Nothing is timed: the delay and the repeat flag are kept for comparison, and
                    // the task waits in `tasks` until a test runs it by hand.
                    scheduled.push_back({ms, repeat});
                    tasks.push_back(std::move(task));
                    return 0u;
                }) {}

    test::TempDir dir;
    test::RecordingUi ui;
    app::Settings settings{dir / "settings.ini"};
    app::Log log;
    ScriptedUpdates updates;
    bool sessionOpen = false;
    int quits = 0;
    std::vector<std::pair<unsigned, bool>> scheduled;
    std::vector<app::MainLoop::Task> tasks;
    app::UpdateCheck check;
};

// The version goes into the JSON text unescaped and unchecked, so the tables can send malformed
// ones such as "0.11 " or "0.11/../../x".
std::string answer(const char* version) {
    return std::string(R"({"version":")") + version + R"(","url":"https://dl.example/tq.deb"})";
}

}  // namespace

TEST(CoreUpdateCheck, SilentOnceAfterEightSecondsThenEverySixHours) {
    Fixture f;
    f.updates.body = answer("0.11");
    f.check.start();
    // In milliseconds: 8 s once, then 6 * 60 * 60 * 1000 = 21600000 repeating.
    const std::vector<std::pair<unsigned, bool>> expected = {{8000, false}, {21600000, true}};
    EXPECT_EQ(f.scheduled, expected);
    // Button 1 is "Not now". It leaves "skipVersion" unset, so the second check has to offer 0.11
    // again.
    f.ui.answer = 1;
    for (auto& task : f.tasks) task();
    EXPECT_EQ(f.ui.alerts.size(), 2u);  // each silent check offers the newer version
}

TEST(CoreUpdateCheck, AnswersForSilentAndRequestedChecks) {
    const char* upToDate = "You're up to date";
    const char* couldNot = "Couldn't check for updates";
    const char* offered = "A new version of TQ Call is available (";
    // The running version is 0.10. An open session or a matching "skipVersion" holds back only the
    // silent offer, and the skip must match exactly: 0.12 skipped still offers 0.11. A newer
    // version without a text url counts as up to date, while a missing, non-text or malformed
    // version counts as a failed check. Silent checks show neither of those two results.
    const struct {
        std::optional<std::string> body;
        bool sessionOpen;
        const char* skip;
        const char* silent;  // the alert's message start, "" for none
        const char* requested;
    } cases[] = {
        {answer("0.10"), false, "", "", upToDate},
        {answer("0.9"), false, "", "", upToDate},
        {answer("0.1"), false, "", "", upToDate},
        {answer("0.10.1"), false, "", offered, offered},
        {answer("1"), false, "", offered, offered},
        {answer("0.11"), true, "", "", offered},
        {answer("0.11"), false, "0.11", "", offered},
        {answer("0.11"), false, "0.12", offered, offered},
        {std::string(R"({"version":"0.11"})"), false, "", "", upToDate},
        {std::string(R"({"version":"0.11","url":5})"), false, "", "", upToDate},
        {std::string(R"({"version":0.11,"url":"https://dl.example/x"})"), false, "", "", couldNot},
        {std::string(R"({"url":"https://dl.example/x"})"), false, "", "", couldNot},
        {answer("0.11/../../x"), false, "", "", couldNot},
        {answer("0.11 "), false, "", "", couldNot},
        {answer("111111111111111111111111111111111"), false, "", "", couldNot},
        {std::string("[1]"), false, "", "", couldNot},
        {std::string("not json"), false, "", "", couldNot},
        {std::nullopt, false, "", "", couldNot},
    };
    for (const auto& c : cases) {
        for (const bool requested : {false, true}) {
            // A new fixture for each run keeps alerts and settings of one case out of the next.
            Fixture f;
            f.updates.body = c.body;
            f.sessionOpen = c.sessionOpen;
            f.settings.setText("skipVersion", c.skip);
            f.ui.answer = 1;  // "Not now"
            f.check.check(requested);
            const std::string want = requested ? c.requested : c.silent;
            SCOPED_TRACE(c.body.value_or("(none)") + (requested ? " requested" : " silent"));
            if (want.empty()) {
                EXPECT_TRUE(f.ui.alerts.empty());
                continue;
            }
            // Stops the test when there is no alert, since the next line reads the first one.
            ASSERT_EQ(f.ui.alerts.size(), 1u);
            // Only the start is compared, because an offer goes on with the version: "... is
            // available (" matches "... is available (0.11)".
            EXPECT_EQ(f.ui.alerts[0].message.compare(0, want.size(), want), 0) << f.ui.alerts[0].message;
            EXPECT_TRUE(f.updates.downloads.empty());
        }
    }
}

TEST(CoreUpdateCheck, NoServiceCannotCheck) {
    test::TempDir dir;
    test::RecordingUi ui;
    app::Settings settings{dir / "settings.ini"};
    app::Log log;
    // Built without a scheduler, since only check() is called here and start() is not.
    app::UpdateCheck check({ui, settings, log, nullptr, [] { return false; }, [] {}});
    // Without a service a silent check says nothing; the requested one below shows the same alert
    // as a failed fetch.
    check.check(false);
    EXPECT_TRUE(ui.alerts.empty());
    check.check(true);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].message, "Couldn't check for updates");
}

TEST(CoreUpdateCheck, AnswerTextsInBothLanguages) {
    const struct {
        bool es;
        const char* body;
        const char* message;
        const char* informative;
    } cases[] = {
        {true, R"({"version":"0.10"})", "Tienes la última versión", "TQ Call 0.10 es la más reciente."},
        {false, R"({"version":"0.10"})", "You're up to date", "TQ Call 0.10 is the latest."},
        {true, "{}", "No se pudo comprobar", "Revisa la conexión a internet e inténtalo otra vez."},
        {false, "{}", "Couldn't check for updates", "Check your internet connection and try again."},
    };
    for (const auto& c : cases) {
        // The language is a global read when the alert's texts are made, so it is set before the
        // check.
        app::gES = c.es;
        Fixture f;
        f.updates.body = c.body;
        f.check.check(true);
        ASSERT_EQ(f.ui.alerts.size(), 1u);
        EXPECT_EQ(f.ui.alerts[0].message, c.message);
        EXPECT_EQ(f.ui.alerts[0].informative, c.informative);
    }
    // The global outlives this test, and other tests here expect English texts.
    app::gES = false;
}

// One fixture goes through skip, failed download and successful download in turn, so the alert
// counts add up: 1 after the skip, still 1 after the silent check, 3 after the failure and 4 after
// the success.
TEST(CoreUpdateCheck, OfferButtonsInBothLanguages) {
    for (const bool es : {true, false}) {
        app::gES = es;
        Fixture f;
        f.updates.body = answer("0.11");
        f.ui.answer = 2;  // skip this version
        f.check.check(true);
        ASSERT_EQ(f.ui.alerts.size(), 1u);
        // This refers into a vector that grows with later alerts, so it is read only before the
        // next check.
        const app::Alert& a = f.ui.alerts[0];
        if (es) {
            EXPECT_EQ(a.message, "Hay una versión nueva de TQ Call (0.11)");
            EXPECT_EQ(a.informative,
                      "Tienes la 0.10. Se descarga y se abre el instalador; TQ Call se cerrará para actualizarse.");
            // The position in this list is the number the interface answers with: 0 downloads, 1
            // does nothing, 2 skips.
            EXPECT_EQ(a.buttons, (std::vector<std::string>{"Descargar e instalar", "Ahora no", "Saltar esta versión"}));
        } else {
            EXPECT_EQ(a.message, "A new version of TQ Call is available (0.11)");
            EXPECT_EQ(a.informative,
                      "You have 0.10. The installer will be downloaded and opened; TQ Call will quit to update.");
            EXPECT_EQ(a.buttons, (std::vector<std::string>{"Download and install", "Not now", "Skip this version"}));
        }
        EXPECT_EQ(f.settings.text("skipVersion"), "0.11");
        f.check.check(false);  // skipped: silent checks stay quiet
        EXPECT_EQ(f.ui.alerts.size(), 1u);

        f.ui.answer = 0;  // download: fails
        // A requested check ignores the skip stored above, so it adds two alerts: the offer, then
        // the failure caused by the empty downloadPath.
        f.check.check(true);
        ASSERT_EQ(f.ui.alerts.size(), 3u);
        EXPECT_EQ(f.ui.alerts[2].message,
                  es ? "No se pudo descargar la actualización" : "Couldn't download the update");
        EXPECT_EQ(f.ui.alerts[2].informative, es ? "Inténtalo más tarde o descárgala desde tarquel.example."
                                                 : "Try again later or download it from tarquel.example.");
        EXPECT_EQ(f.updates.downloads, std::vector<std::string>{"https://dl.example/tq.deb 0.11"});

        f.updates.downloadPath = f.dir / "TQ Call 0.11.deb";  // succeeds: opened, then quit
        // This adds the offer alone. The one quit counted below also shows that the failed
        // download before it did not quit.
        f.check.check(true);
        EXPECT_EQ(f.ui.alerts.size(), 4u);
        EXPECT_EQ(f.updates.opened, std::vector<std::string>{f.dir / "TQ Call 0.11.deb"});
        EXPECT_EQ(f.quits, 1);
    }
    app::gES = false;
}

// "Not now", or closing the offer without a button, leaves everything as it was.
TEST(CoreUpdateCheck, OfferNotTakenDoesNothing) {
    // Both answers must leave no download, no stored skip and no quit; the value is printed on
    // failure to tell them apart.
    for (const int taken : {1, app::kDismissed}) {
        Fixture f;
        f.updates.body = answer("0.11");
        f.ui.answer = taken;
        f.check.check(true);
        ASSERT_EQ(f.ui.alerts.size(), 1u);
        EXPECT_TRUE(f.updates.downloads.empty()) << taken;
        EXPECT_EQ(f.settings.text("skipVersion"), "") << taken;
        EXPECT_EQ(f.quits, 0);
    }
}

TEST(CoreUpdateCheck, OnlyHttpsAddressesAreDownloaded) {
    Fixture f;
    // Each address breaks one rule: plain http, an uppercase scheme, an empty host, a space in the
    // host, another scheme.
    for (const char* address : {"http://dl.example/tq.deb", "HTTPS://dl.example/tq.deb", "https:///tq.deb",
                                "https://dl example/tq.deb", "ftp://dl.example/tq.deb"})
        f.check.download(address, "0.11");
    EXPECT_TRUE(f.updates.downloads.empty());
    // A refused address is dropped without an alert. This is checked before the accepted download,
    // which fails on the empty downloadPath.
    EXPECT_TRUE(f.ui.alerts.empty());
    // A well-formed address shows that the refusals above came from the addresses and not from
    // download() doing nothing.
    f.check.download("https://dl.example/tq.deb", "0.11");
    EXPECT_EQ(f.updates.downloads.size(), 1u);
}
