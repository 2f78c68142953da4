// `tq-call --headless` end to end, on the real guest rings: the dispatcher's
// ignoring rules, guest names and voices into the rings, the log across runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include <glib.h>

#include "app/base64.h"
#include "app/message.h"
#include "app/page_address.h"
#include "call/mapping.h"
#include "call/name.h"
#include "core_support.h"

using namespace tq;

namespace {

// Reads a guest's name straight from the shared ring. A ring that cannot be opened gives the same
// empty string as a ring without a name, so a caller expecting an empty name should first make
// sure that the ring opens.
std::string ringName(int g) {
    call::Mapping m;
    char name[128] = {};
    if (m.open(call::inName(g))) call::getName(m.shared, name, sizeof name);
    return name;
}

// The build's default page (the bundled one unless a server host is set)
// with the stamp "?v=<seconds>".
bool defaultPageStamped(const std::string& address) {
    // Searching backwards from position 0 makes rfind a plain prefix test. It runs first, so
    // substr cannot start beyond the end. The regex has to match the whole remainder, so an
    // address with a fragment after the digits fails; callers cut the fragment off beforehand.
    const std::string start = app::defaultStudioAddress() + "?v=";
    return address.rfind(start, 0) == 0 && std::regex_match(address.substr(start.size()), std::regex(R"(\d+)"));
}

}  // namespace

// Sends well-formed, incomplete and meaningless lines through one run. The ignored ones are proved
// by absence: the log, scripts, pasteboard and loads are compared as complete lists, so a trace
// left by any of them there would fail the test.
TEST(CoreHeadless, DispatchAndIgnoringRules) {
    test::TempDir home;
    const auto run = test::runHeadless(home.path(), {
        R"("a string body")",
        R"([{"t":"log","msg":"in an array"}])",
        "not json at all",
        R"({"t":"nope","msg":"unknown type"})",
        R"({"msg":"no type"})",
        R"({"t":"log","msg":"uno\ndos"})",
        R"({"t":"log"})",
        R"({"t":"copy","text":"enlace"})",
        R"({"t":"copy"})",
        R"({"t":"getOutputs"})",
        R"({"t":"guestState","g":2,"state":"connected"})",
        R"({"t":"guestState","g":"x","state":{"ice":"failed"}})",
        R"({"t":"rec","on":true,"take":"Toma 1"})",
        R"({"t":"rec","on":false,"take":"Toma 1"})",
    });
    ASSERT_EQ(run.status, 0);
    // After the start-up line, the string body, the array, the broken JSON and the two messages
    // without a known type have left nothing. A line break in a log message becomes a space, and a
    // missing msg still logs an empty entry. A guest's g may be a number or text, and a state that
    // is an object is written as JSON.
    const std::vector<std::string> expectedLog = {
        "== TQ Call 0.10 ==", "web: uno dos", "web: ", "invitado 2: connected", R"(invitado x: {"ice":"failed"})",
        "REC Toma 1", "STOP Toma 1"};
    EXPECT_EQ(test::logMessages(home.path()), expectedLog);
    EXPECT_EQ(run.scripts, std::vector<std::string>{"window.tqOutputs && tqOutputs([])"});

    // The second "copy" has no text and still reaches the pasteboard, as an empty string.
    std::vector<std::string> pasted;
    for (const auto& e : test::eventsOf(run, "pasteboard")) pasted.push_back(e["text"]);
    EXPECT_EQ(pasted, (std::vector<std::string>{"enlace", ""}));
    const auto loads = test::eventsOf(run, "load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(defaultPageStamped(loads[0]["address"])) << loads[0]["address"];
}

// Only an https address with a host, or a mailto address with its recipients,
// subject and body alone, is opened.
TEST(CoreHeadless, OpenURLCases) {
    // The refused rows include near misses: a scheme in capitals, a space inside the host, a
    // missing double slash, and addresses whose host is empty, be it before a path, before a port
    // or at the end.
    const struct {
        const char* url;
        const char* opened;  // null: nothing
    } cases[] = {
        {"https://example.org/a?b=1", "https://example.org/a?b=1"},
        {"mailto:ana@example.org", "mailto:ana@example.org"},
        {"mailto:ana@example.org?attach=/etc/passwd", "mailto:ana@example.org"},
        {"mailto:ana@example.org?subject=Hola&attach=%2Fetc%2Fpasswd&body=Hi", "mailto:ana@example.org?subject=Hola&body=Hi"},
        {"https://example.org", "https://example.org"},
        {"http://example.org/", nullptr},
        {"javascript:void%200", nullptr},
        {"HTTPS://example.org/", nullptr},
        {"https://exa mple.org/", nullptr},
        {"https:example.org", nullptr},
        {"https:///etc/passwd", nullptr},
        {"https://", nullptr},
        {"https://:443/x", nullptr},
        {"mailto:", nullptr},
        {"", nullptr},
    };
    // All addresses go through a single run. Refused ones add nothing to the expected list, so the
    // comparison checks at once that they were dropped and that the others were opened in the
    // order sent.
    std::vector<std::string> lines, expected;
    for (const auto& c : cases) {
        lines.push_back(app::Json{{"t", "openURL"}, {"url", c.url}}.dump());
        if (c.opened != nullptr) expected.push_back(c.opened);
    }
    test::TempDir home;
    const auto run = test::runHeadless(home.path(), lines);
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> opened;
    for (const auto& e : test::eventsOf(run, "open")) opened.push_back(e["address"]);
    EXPECT_EQ(opened, expected);
}

// One log entry stays short whatever the page sends, cut between characters.
TEST(CoreHeadless, AHugeLogMessageGivesOneShortLine) {
    std::string threeBytes;
    for (int i = 0; i < 3000; ++i) threeBytes += "\xe6\x97\xa5";  // 日
    // With the "web: " prefix the second case is 5 + 4085 + 12 = 4102 bytes, just over the 4096
    // allowed, and its end is made of two-byte characters. The third has 9000 bytes of three-byte
    // characters: 4096 - 5 = 4091 is not a multiple of 3, so a plain cut at the limit would split
    // one. The last is short and must come through whole.
    const std::string cases[] = {
        std::string(20u << 20, 'a'),
        std::string(4085, 'd') + "\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1",
        threeBytes,
        "corto",
    };
    std::vector<std::string> lines;
    for (const auto& msg : cases) lines.push_back(app::Json{{"t", "log"}, {"msg", msg}}.dump());
    test::TempDir home;
    ASSERT_EQ(test::runHeadless(home.path(), lines).status, 0);
    const auto log = test::logMessages(home.path());
    // The start-up line comes first, which is why case i is found at log[i + 1] below. An entry
    // broken into several lines would also fail this count.
    ASSERT_EQ(log.size(), 1 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& line = log[i + 1];
        const std::string whole = "web: " + cases[i];
        EXPECT_LE(line.size(), 4096u) << i;
        EXPECT_TRUE(g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) << i;
        if (whole.size() <= 4096) {
            EXPECT_EQ(line, whole);
        } else {
            // For a shortened entry, the first 4000 bytes must be the original ones and the length
            // must lie between 4001 and 4096. How the entry ends within that margin is left open;
            // the UTF-8 check above still rules out half a character.
            EXPECT_GT(line.size(), 4000u) << i;
            EXPECT_EQ(line.compare(0, 4000, whole, 0, 4000), 0) << i;
        }
    }
}

// The test maps the same shared rings that the headless run writes to, then reads name, counters
// and format directly from memory. The rings are real and outlast a run, so their earlier contents
// have to be allowed for.
TEST(CoreHeadless, GuestNamesAndVoicesIntoTheRings) {
    test::TempDir home;
    // 96 bytes of UTF-8: the ring keeps the first 95, cutting the last "ñ".
    std::string longName(94, 'a');
    longName += "ñ";
    ASSERT_EQ(longName.size(), 96u);

    call::Mapping in1, in2;
    ASSERT_TRUE(in1.open(call::inName(1)));
    ASSERT_TRUE(in2.open(call::inName(2)));
    // Guest 2 gets a name beforehand, so the empty name expected after the run shows that a
    // "guest" message without a name clears the old one, and not that the ring was blank all
    // along.
    call::setName(in2.shared, "before");
    // These counters carry on from whatever used the ring before, so starting values are taken
    // here and just the differences are checked after the run.
    const uint64_t written = in1.shared->written.load();
    const uint32_t generation = in1.shared->generation.load();

    // A block is 480 frames of two 32-bit floats, 960 values or 3840 bytes before base64.
    std::vector<float> frames(2 * 480, 0.5f);
    std::string b64;
    app::base64::encode(frames.data(), frames.size() * 4, b64);
    // Guest 1 sends the same block twice, first without "sr" and then with 48000. The generation
    // may rise just once in total, so a missing rate has to mean 48000; otherwise the second block
    // would count as another format change. Guest 5's name is logged, and its voice must not add
    // to guest 1's ring.
    const auto run = test::runHeadless(home.path(), {
        R"({"t":"guest","g":1,"name":")" + longName + R"("})",
        R"({"t":"guest","g":2})",
        R"({"t":"guest","g":5,"name":"Luis"})",
        R"({"t":"pcm","g":1,"b64":")" + b64 + R"("})",
        R"({"t":"pcm","g":1,"b64":")" + b64 + R"(","sr":48000})",
        R"({"t":"pcm","g":5,"b64":")" + b64 + R"("})",
    });
    ASSERT_EQ(run.status, 0);
    // The cut is made by bytes: 94 letters plus the first byte of the two-byte "ñ", with the
    // terminating zero at index 95. The log, checked further down, has the name whole.
    EXPECT_EQ(ringName(1), longName.substr(0, 95));
    EXPECT_EQ(in1.shared->name[95].load(), 0);
    EXPECT_EQ(ringName(2), "");
    const auto log = test::logMessages(home.path());
    EXPECT_EQ(log, (std::vector<std::string>{"== TQ Call 0.10 ==", "invitado 1: " + longName, "invitado 2: ",
                                             "invitado 5: Luis"}));
    // Two blocks of 480 frames; the first after start-up is a format change.
    EXPECT_EQ(in1.shared->written.load() - written, 960u);
    EXPECT_EQ(in1.shared->generation.load() - generation, 1u);
    EXPECT_EQ(in1.shared->sampleRate.load(), 48000.0);
    // The writer recorded in the ring must be another process, which shows that the samples came
    // from the headless run and not from this test.
    EXPECT_EQ(in1.shared->writerPid.load() != getpid(), true);
    call::setName(in1.shared, nullptr);  // the real ring outlives the test: leave no half name in it
}

// Both runs share one home folder. The second must append its own start-up line and message after
// those of the first, without truncating the file.
TEST(CoreHeadless, LogKeepsBothRuns) {
    test::TempDir home;
    ASSERT_EQ(test::runHeadless(home.path(), {R"({"t":"log","msg":"first"})"}).status, 0);
    ASSERT_EQ(test::runHeadless(home.path(), {R"({"t":"log","msg":"second"})"}).status, 0);
    EXPECT_EQ(test::logMessages(home.path()), (std::vector<std::string>{"== TQ Call 0.10 ==", "web: first",
                                                                  "== TQ Call 0.10 ==", "web: second"}));
}

namespace {

// The "extra" field is there to show that data the page adds to a session survives saving and
// reading back. The date in "when" also matters: the recording folder's name begins with it.
const char* const kSaveSession =
    R"({"t":"saveSessions","sessions":[{"id":"S1","title":"Entrevista","when":"2025-03-07T18:30:00Z",)"
    R"("room":"sala-1","key":"k-1","extra":{"kept":true}}]})";

}  // namespace

// Follows one session from saving to recording. The order of the lines matters: the session must
// be saved before it can be opened, and the second "ready" comes after both takes so that the page
// is told how many there are.
TEST(CoreHeadless, SessionsThroughTheDispatcher) {
    test::TempDir home;
    const auto run = test::runHeadless(home.path(), {
        R"({"t":"ready"})",  // home screen: only the page's readiness changes
        kSaveSession,
        R"({"t":"getSessions"})",
        R"({"t":"openFolder","id":"nope"})",
        R"({"t":"open","id":"nope"})",
        R"({"t":"open","id":"S1"})",
        R"({"t":"rec","on":true,"take":"Toma 1"})",
        R"({"t":"rec","on":false,"take":"Toma 1"})",
        R"({"t":"rec","on":true,"take":"Toma 2"})",
        R"({"t":"upload","total":1000,"acked":25})",
        R"({"t":"ready"})",
        R"({"t":"openFolder","id":"S1"})",
        R"({"t":"upload","total":0,"acked":0})",
        R"({"t":"saveBrand","brand":"not an object"})",
        R"({"t":"saveBrand","brand":{"name":"Estudio"}})",
    });
    ASSERT_EQ(run.status, 0);
    // The first "ready", sent at home, and the unknown ids produce no script. The first reply
    // gives the session back as it was saved, with an empty brand object. The other two answer the
    // second "ready": Toma 1 and Toma 2 have been started by then, so the take start is 2.
    const std::vector<std::string> scripts = {
        R"(window.tqSessions && tqSessions({"sessions":[{"id":"S1","title":"Entrevista","when":"2025-03-07T18:30:00Z",)"
        R"("room":"sala-1","key":"k-1","extra":{"kept":true}}],"brand":{}}))",
        "window.tqSetTakeStart && tqSetTakeStart(2)",
        "window.tqProgramState && tqProgramState(false)",
    };
    EXPECT_EQ(run.scripts, scripts);

    // Opening reloads the page with room and key.
    const auto loads = test::eventsOf(run, "load");
    // One load at start-up and one for opening S1. The attempt to open an unknown id must not
    // reload the page.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1]["address"].get<std::string>().substr(loads[1]["address"].get<std::string>().find('#')),
              "#r=sala-1&k=k-1");
    std::vector<std::string> badges;
    for (const auto& e : test::eventsOf(run, "badge")) badges.push_back(e["text"]);
    // Toma 2 is never stopped, so the badge goes on saying REC while uploads are reported: neither
    // 25 of 1000 nor 0 of 0 may replace it.
    EXPECT_EQ(badges, (std::vector<std::string>{"REC", "", "REC", "REC", "REC"}));

    const auto folders = test::eventsOf(run, "folder");
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = folders[0]["path"];
    // Just the start of the path is compared, up to the space after the date; what follows in the
    // folder's name is not fixed here. The folder must exist by the time it is shown.
    EXPECT_EQ(folder.rfind(home.path() + "/Videos/TQ Call/2025-03-07 ", 0), 0u) << folder;
    EXPECT_TRUE(test::exists(folder));

    const app::Json store = app::Json::parse(test::readFile(test::storeFileIn(home.path())));
    // Two takes were started, so the stored count is 2, although the session was saved without
    // one.
    EXPECT_EQ(store["sessions"][0]["takes"], 2);
    EXPECT_EQ(store["sessions"][0]["extra"], (app::Json{{"kept", true}}));
    EXPECT_EQ(store["brand"], (app::Json{{"name", "Estudio"}}));
}

// The fragment carries room and key only when both are set, escaped so that
// neither can garble the address or add a parameter.
TEST(CoreHeadless, PageAddressCases) {
    // In the fourth case an unescaped room would end at its "&" and bring in a second k parameter,
    // so space, "&" and "=" become %20, %26 and %3D. Text outside ASCII is escaped byte by byte:
    // "ñ" is the bytes C3 B1 and becomes %C3%B1.
    const struct {
        const char* room;
        const char* key;
        const char* fragment;  // empty: no fragment at all
    } cases[] = {
        {"sala-1", "k-1", "#r=sala-1&k=k-1"},
        {"sala", "", ""},
        {"", "k-1", ""},
        {"sala 1&k=x", "k#1", "#r=sala%201%26k%3Dx&k=k%231"},
        {"A\xc3\xb1o", "\xc3\xb1/?+", "#r=A%C3%B1o&k=%C3%B1%2F%3F%2B"},
    };
    app::Json sessions = app::Json::array();
    // The first line is a placeholder for saveSessions. It can be written only after the loop has
    // gathered the sessions, yet it must be sent before the "open" lines that refer to them.
    std::vector<std::string> lines = {""};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "S" + std::to_string(i);
        sessions.push_back({{"id", id}, {"title", "T"}, {"room", cases[i].room}, {"key", cases[i].key}});
        lines.push_back(app::Json{{"t", "open"}, {"id", id}}.dump());
    }
    lines[0] = app::Json{{"t", "saveSessions"}, {"sessions", sessions}}.dump();
    test::TempDir home;
    const auto run = test::runHeadless(home.path(), lines);
    ASSERT_EQ(run.status, 0);
    const auto loads = test::eventsOf(run, "load");
    // The start-up load comes before those of the cases, so case i belongs to loads[i + 1].
    ASSERT_EQ(loads.size(), 1 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string address = loads[i + 1]["address"];
        const auto hash = address.find('#');
        EXPECT_EQ(hash == std::string::npos ? std::string() : address.substr(hash), cases[i].fragment) << i;
        // Without a fragment, hash is npos and substr returns the whole address, so the stamp is
        // checked in either case.
        EXPECT_TRUE(defaultPageStamped(address.substr(0, hash))) << address;
    }
}

// Language, log, rings and store come before the shell builds its menu and
// window, so the menu speaks the desktop's language; the page loads last.
TEST(CoreHeadless, StartUpOrderAndTheMenusLanguage) {
    // The second row lists es after en_GB, so a menu in Spanish there would mean that a later
    // preference had been taken.
    const struct {
        const char* language;
        std::vector<std::string> menus;
        const char* about;
    } cases[] = {
        {"es_ES", {"TQ Call", "Llamada", "Edición", "Salidas", "Ventana"}, "Acerca de TQ Call 0.10"},
        {"en_GB:es", {"TQ Call", "Call", "Edit", "Outputs", "Window"}, "About TQ Call 0.10"},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        test::HeadlessSetup setup;
        setup.language = c.language;
        const auto run = test::runHeadless(home.path(), {}, setup);
        ASSERT_EQ(run.status, 0);
        std::vector<std::string> order;
        // No messages are sent, so the list holds start-up alone. It is compared in full: an
        // additional event fails just as a wrong order does.
        for (const auto& line : run.events) order.push_back(app::Json::parse(line)["event"]);
        EXPECT_EQ(order, (std::vector<std::string>{"activity", "menu", "window", "load"})) << c.language;
        const auto menu = test::eventsOf(run, "menu");
        ASSERT_EQ(menu.size(), 1u);
        std::vector<std::string> titles;
        for (const auto& m : menu[0]["menus"]) titles.push_back(m["title"]);
        EXPECT_EQ(titles, c.menus);
        EXPECT_EQ(menu[0]["menus"][0]["items"][0]["title"], c.about);
        // The activity's reason is the same Spanish text in both cases; unlike the menu, it does
        // not follow the language.
        EXPECT_EQ(test::eventsOf(run, "activity")[0]["reason"], "TQ Call: llamada y grabación");
    }
}

// Goes home during a recording with the dialog's answer set in advance. The trailing "ready" is a
// probe: what the page is sent in reply tells whether the app is still in the session or back at
// home.
TEST(CoreHeadless, LeaveGuardOnHome) {
    struct Case {
        const char* language;
        int answer;
        bool leaves;
        const char* message;
        const char* secondButton;
    };
    const Case cases[] = {
        {"es_MX:en", 0, false, "Se está grabando", "Salir igualmente"},
        {"es_MX:en", 1, true, "Se está grabando", "Salir igualmente"},
        {"en_GB:es", 1, true, "Recording in progress", "Leave anyway"},
        {"en_GB:es", app::kDismissed, false, "Recording in progress", "Leave anyway"},  // closed: stays
    };
    for (const Case& c : cases) {
        test::TempDir home;
        test::HeadlessSetup setup;
        setup.language = c.language;
        setup.answer = c.answer;
        const auto run = test::runHeadless(home.path(), {
            kSaveSession,
            R"({"t":"open","id":"S1"})",
            R"({"t":"rec","on":true,"take":"Toma 1"})",
            R"({"t":"home"})",
            R"({"t":"ready"})",
        }, setup);
        ASSERT_EQ(run.status, 0);
        const auto alerts = test::eventsOf(run, "alert");
        ASSERT_EQ(alerts.size(), 1u) << c.language;
        EXPECT_EQ(alerts[0]["message"], c.message);
        EXPECT_EQ(alerts[0]["buttons"][1], c.secondButton);
        // Leaving reloads the page without room and key; "ready" at home sends nothing.
        const auto loads = test::eventsOf(run, "load");
        // Start-up and "open" each load the page once, and leaving adds a third load. Staying must
        // not reload, since the page is still in the call.
        ASSERT_EQ(loads.size(), c.leaves ? 3u : 2u);
        if (c.leaves) {
            EXPECT_EQ(loads[2]["address"].get<std::string>().find('#'), std::string::npos);
        }
        // After staying, "ready" is answered with two scripts, the take start and the program
        // state, as in SessionsThroughTheDispatcher.
        EXPECT_EQ(run.scripts.size(), c.leaves ? 0u : 2u);
    }
}

TEST(CoreHeadless, ChunksToFilesAcksAndARealRemux) {
    test::TempDir home;
    const std::string mp4 = home / "source.mp4";
    ASSERT_TRUE(test::makeMp4(mp4));
    const std::string video = test::readFile(mp4);
    ASSERT_GT(video.size(), 3u);

    // Builds one piece of a file: off is its byte position in the whole and last marks the piece
    // that ends it. The acknowledgement is expected to return gid, take, prio, seq and pi
    // unchanged.
    auto chunk = [](const std::string& kind, const std::string& ext, const std::string& bytes, size_t off,
                    bool last, int seq) {
        std::string b64;
        app::base64::encode(bytes.data(), bytes.size(), b64);
        app::Json m = {{"t", "chunk"}, {"gid", "g1"},   {"take", "Toma 1"}, {"kind", kind},
                       {"ext", ext},   {"name", "Ana"}, {"b64", b64},       {"off", off},
                       {"last", last}, {"prio", 1},     {"seq", seq},       {"pi", "x"}};
        return m.dump();
    };
    // The division rounds down and the last piece takes the remainder: 1000 bytes would go as 333,
    // 333 and 334. The size check above keeps the pieces from being empty.
    const size_t third = video.size() / 3;
    const auto run = test::runHeadless(home.path(), {
        chunk("wav", "wav", std::string(1000, '\x01'), 0, false, 1),
        // The video's pieces out of order; the last one completes it.
        chunk("video", "mp4", video.substr(third, third), third, false, 2),
        chunk("video", "mp4", video.substr(0, third), 0, false, 3),
        chunk("video", "mp4", video.substr(2 * third), 2 * third, true, 4),
    });
    ASSERT_EQ(run.status, 0);

    const std::string folder = home.path() + "/Videos/TQ Call/Sin programar/";
    // The 1000 bytes sent plus a 44-byte WAV header. The header is there although no last piece
    // was sent for this file.
    EXPECT_EQ(test::fileSize(folder + "Ana - Toma 1.wav"), 1044);
    EXPECT_EQ(test::readFile(folder + "Ana - Toma 1.mp4"), video);
    EXPECT_GT(test::fileSize(folder + "Ana - Toma 1.mov"), 0);

    // Every piece acknowledged once, in order, whatever the batching.
    app::Json acked = app::Json::array();
    // Each script is a call around a JSON array. Cutting this head and the closing parenthesis
    // leaves the array, hence the 1 subtracted from the length below.
    const std::string head = "window.tqAck&&tqAck(";
    for (const auto& s : run.scripts) {
        ASSERT_EQ(s.compare(0, head.size(), head), 0) << s;
        for (const auto& a : app::Json::parse(s.substr(head.size(), s.size() - head.size() - 1))) acked.push_back(a);
    }
    // The acknowledgements of all batches are joined into one list, which must follow the order of
    // sending (seq 1 to 4) and not that of the offsets: the middle third of the video was sent
    // before the first.
    ASSERT_EQ(acked.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(acked[i], (app::Json{{"gid", "g1"}, {"take", "Toma 1"}, {"prio", 1}, {"seq", i + 1}, {"pi", "x"}}));

    // The export ends before the run does, and is logged.
    const auto log = test::logMessages(home.path());
    char megabytes[32];
    // Megabytes are decimal here, with one digit after the point: 2,340,000 bytes give "2.3".
    std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(video.size()) / 1e6);
    const std::vector<std::string> tail = {"terminado Ana - Toma 1.mp4 (" + std::string(megabytes) + " MB)",
                                           "vídeo listo para DaVinci: Ana - Toma 1.mov"};
    // Needed before stepping two entries back from the end. Just the tail and the entry after the
    // start-up line are compared, so other lines may stand between them.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), tail);
    EXPECT_EQ(log[1], "grabando en " + folder + "Ana - Toma 1.wav");
}

// The saved page address, or one given for the run alone, which the file
// never takes even when the run rewrites it (the old settings' migration).
TEST(CoreHeadless, SettingsFromTheUsersConfigFolder) {
    // Runs the same settings file twice, first with its saved page address in use and then with
    // one given for the run alone. The trace tells which pass failed.
    for (const std::string runOnly : {"", "http://127.0.0.1:8480/call/studio"}) {
        SCOPED_TRACE(runOnly);
        test::TempDir home;
        const std::string settings = test::settingsFileIn(home.path());
        ASSERT_EQ(system(("mkdir -p '" + home.path() + "/config/TQ Call'").c_str()), 0);
        test::writeFile(settings,
                        "[TQ Call]\n"
                        "studioURL=https://studio.example.org/call/studio\n"
                        "room=0123456789abcdef\n"
                        "roomKey=fedcba9876543210\n"
                        "takes=3\n");
        // The language is fixed because the title given to the migrated session, "Prueba", is
        // compared below.
        test::HeadlessSetup spanish;
        spanish.language = "es_ES";
        spanish.studioURL = runOnly;
        const auto run = test::runHeadless(home.path(), {R"({"t":"getSessions"})"}, spanish);
        ASSERT_EQ(run.status, 0);
        const auto loads = test::eventsOf(run, "load");
        ASSERT_EQ(loads.size(), 1u);
        // An address given for the run wins over the saved one. The stamp is added to either of
        // them.
        const std::string page = runOnly.empty() ? "https://studio.example.org/call/studio" : runOnly;
        EXPECT_EQ(loads[0]["address"].get<std::string>().rfind(page + "?v=", 0), 0u);

        // The old single-room settings became a session and are gone from the file.
        ASSERT_EQ(run.scripts.size(), 1u);
        const std::string head = "window.tqSessions && tqSessions(";
        const app::Json reply =
            app::Json::parse(run.scripts[0].substr(head.size(), run.scripts[0].size() - head.size() - 1));
        ASSERT_EQ(reply["sessions"].size(), 1u);
        EXPECT_EQ(reply["sessions"][0]["title"], "Prueba");
        EXPECT_EQ(reply["sessions"][0]["room"], "0123456789abcdef");
        EXPECT_EQ(reply["sessions"][0]["takes"], 3);
        const std::string after = test::readFile(settings);
        // The migration rewrites the file, and three things must hold afterwards: the saved
        // address is still there, the address of this run has not slipped in, and the old room,
        // key and take count are gone, so they cannot be taken for a session again at the next
        // start.
        EXPECT_NE(after.find("studioURL=https://studio.example.org/call/studio"), std::string::npos) << after;
        EXPECT_EQ(after.find("127.0.0.1"), std::string::npos) << after;
        for (const char* gone : {"room=", "roomKey=", "takes="}) EXPECT_EQ(after.find(gone), std::string::npos) << gone;
    }
}

// A config folder where the lock file cannot be made does not stop TQ Call.
TEST(CoreHeadless, RunsWhereTheLockCannotBeMade) {
    // An ordinary file takes the place of the "TQ Call" folder, so nothing can be created inside
    // it, the lock included. The run must still handle messages and end with status 0.
    test::TempDir home;
    std::filesystem::create_directories(home / "config");
    test::writeFile(home / "config/TQ Call", "a file where the folder should be");
    const auto run = test::runHeadless(home.path(), {R"({"t":"log","msg":"up"})"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::logMessages(home.path()).back(), "web: up");
}
