// The quit and leave guards: when they ask, with which texts in both
// languages, and what each button (or closing the dialog) means.
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/language.h"
#include "app/message.h"
#include "core_support.h"

using namespace tq;

namespace {

// The base is built before the app member and destroyed after it, so the platform and rings the
// delegate receives exist for its whole life. Tests take a new Fixture for each case, so the
// recorded alerts start empty and alerts[0] is the first question of that case.
struct Fixture : test::DelegateParts<> {
    app::AppDelegate app{platform(), rings()};
};

}  // namespace

// Crosses 2 languages, 5 states and 3 answers, 30 fresh fixtures in all, and puts the same state
// to both guards. Their shared headline is checked here; the longer texts and the buttons, which
// differ between quitting and leaving, are left to the Texts test.
TEST(CoreGuards, AskOnlyWhileMaterialIsArriving) {
    struct Case {
        bool recording;
        uint64_t total, acked;
        bool asks;
        const char* es;
        const char* en;
    };
    // A transfer counts as arriving while acked is below total: 100 of 100 and 0 of 0 are quiet,
    // while 99 of 100 already asks. Recording asks even with nothing to upload, and its message
    // wins when both hold, as in the last row with 10 of 100.
    const Case cases[] = {
        {false, 100, 100, false, "", ""},
        {false, 0, 0, false, "", ""},
        {false, 100, 99, true, "Aún está llegando la grabación del invitado", "The guest's recording is still arriving"},
        {true, 0, 0, true, "Se está grabando", "Recording in progress"},
        {true, 100, 10, true, "Se está grabando", "Recording in progress"},
    };
    for (const bool spanish : {true, false}) {
        app::gES = spanish;
        for (const Case& c : cases) {
            for (const int answer : {0, 1, app::kDismissed}) {
                Fixture f;
                f.app.recording = c.recording;
                f.app.upTotal = c.total;
                f.app.upAcked = c.acked;
                f.ui.answer = answer;
                const bool quits = f.app.shouldTerminate();
                const bool leaves = f.app.okToLeaveCall();
                // With nothing arriving, both guards must agree whatever the answer is set to.
                // Answer 0 would mean staying if a dialog were shown, so a true result together
                // with no alerts proves that nobody was asked.
                if (!c.asks) {
                    EXPECT_TRUE(quits && leaves);
                    EXPECT_TRUE(f.ui.alerts.empty());
                    continue;
                }
                // Only the second button goes; the first, or closing the dialog, stays.
                EXPECT_EQ(quits, answer == 1);
                EXPECT_EQ(leaves, answer == 1);
                // The alerts are told apart by call order alone: shouldTerminate ran first and
                // left alerts[0], okToLeaveCall left alerts[1]. The fatal assertion stops before
                // the indexing below if either guard did not ask.
                ASSERT_EQ(f.ui.alerts.size(), 2u);
                EXPECT_EQ(f.ui.alerts[0].message, spanish ? c.es : c.en);
                EXPECT_EQ(f.ui.alerts[1].message, spanish ? c.es : c.en);
            }
        }
    }
}

// Compares the explanation and the buttons word for word. Button order matters as much as wording,
// because the guards read answer 1 as going ahead: the button that stays has to come first.
TEST(CoreGuards, Texts) {
    struct Case {
        bool spanish;
        std::vector<std::string> quitButtons, leaveButtons;
        const char* quitText;
        const char* leaveText;
    };
    const Case cases[] = {
        {true,
         {"Seguir", "Salir igualmente"},
         {"Quedarme", "Salir igualmente"},
         "Si cierras ahora, lo que falte se quedará guardado en el ordenador del invitado y llegará la próxima vez "
         "que abras TQ Call con la misma sala (mientras él tenga la página abierta).",
         "Si sales de la sala, lo que falte se queda guardado en el ordenador del invitado y llegará cuando vuelvas "
         "a entrar en esta grabación (mientras él tenga la página abierta)."},
        {false,
         {"Keep running", "Quit anyway"},
         {"Stay", "Leave anyway"},
         "If you quit now, what's missing stays on the guest's computer and will arrive next time you open TQ Call "
         "with the same room (while the guest keeps the page open).",
         "If you leave, what's missing stays on the guest's computer and arrives when you reopen this recording."},
    };
    for (const Case& c : cases) {
        app::gES = c.spanish;
        Fixture f;
        // Recording alone is enough to make both guards ask. Their return values are not looked at
        // here, just the dialogs they leave behind.
        f.app.recording = true;
        f.app.shouldTerminate();
        f.app.okToLeaveCall();
        ASSERT_EQ(f.ui.alerts.size(), 2u);
        EXPECT_EQ(f.ui.alerts[0].informative, c.quitText);
        EXPECT_EQ(f.ui.alerts[0].buttons, c.quitButtons);
        EXPECT_EQ(f.ui.alerts[1].informative, c.leaveText);
        EXPECT_EQ(f.ui.alerts[1].buttons, c.leaveButtons);
    }
}

namespace {

// Keeps the reasons in the order they were given, so a repeated or missing call shows up as a
// different list and not just as a wrong final state.
struct LogoutShell final : app::Shell {
    void holdLogout(const std::string& reason) override { held.push_back(reason); }
    std::vector<std::string> held;
};

}  // namespace

// Logging out is held back, with the guards' message, exactly while they
// would ask; the shell hears only changes.
TEST(CoreGuards, LogoutHeldWhileMaterialArrives) {
    app::gES = false;
    // Declared before the delegate, which is built from its platform and rings, and so destroyed
    // after it.
    test::DelegateParts<LogoutShell> parts;
    // The last step goes home while Toma 2 is still recording, so the leave guard asks. Any other
    // answer would keep the call open and the final entry would never come.
    parts.ui.answer = 1;  // leave anyway
    app::AppDelegate app(parts.platform(), parts.rings());
    const std::string recording = "Recording in progress", arriving = "The guest's recording is still arriving";
    // The lists are cumulative, so a step that repeats the list before it expects silence. The
    // upload of 10 out of 100 during recording adds nothing, since the recording reason is already
    // in force; when recording stops, the same 90 missing turn the reason into the arriving one.
    const struct {
        const char* message;
        std::vector<std::string> held;  // every reason given so far
    } steps[] = {
        {R"({"t":"saveSessions","sessions":[{"id":"S1","room":"sala-1","key":"k-1"}]})", {}},
        {R"({"t":"open","id":"S1"})", {}},
        {R"({"t":"rec","on":true,"take":"Toma 1"})", {recording}},
        {R"({"t":"upload","total":100,"acked":10})", {recording}},
        {R"({"t":"rec","on":false,"take":"Toma 1"})", {recording, arriving}},
        {R"({"t":"upload","total":100,"acked":100})", {recording, arriving, ""}},
        {R"({"t":"upload","total":200,"acked":100})", {recording, arriving, "", arriving}},
        {R"({"t":"open","id":"S1"})", {recording, arriving, "", arriving, ""}},  // a new session starts at 0
        {R"({"t":"rec","on":true,"take":"Toma 2"})", {recording, arriving, "", arriving, "", recording}},
        {R"({"t":"home"})", {recording, arriving, "", arriving, "", recording, ""}},
    };
    // The list is compared after each message, so a failure names the step that caused it. The
    // parse result is dereferenced unchecked, so a step added here has to be valid JSON.
    for (const auto& step : steps) {
        app.didReceiveScriptMessage(*app::JsonMessage::parse(step.message));
        EXPECT_EQ(parts.shell.held, step.held) << step.message;
    }
}

TEST(CoreGuards, LanguageIsTheFirstPreferred) {
    struct Case {
        const char* languages;
        bool spanish;
    };
    // LANGUAGE is a colon-separated list in order of preference, and just the first entry decides:
    // "fr:es" is not Spanish although es follows. The region may be missing, letters or digits, as
    // in es, es_MX and es_419.
    const Case cases[] = {{"es_MX:en", true}, {"en_GB:es", false}, {"es", true}, {"es_419", true}, {"fr:es", false}};
    for (const Case& c : cases) {
        setenv("LANGUAGE", c.languages, 1);
        EXPECT_EQ(app::firstLanguageIsSpanish(), c.spanish) << c.languages;
    }
    // The environment belongs to the whole process, so the last value tried must not stay behind
    // for tests that run later.
    unsetenv("LANGUAGE");
}
