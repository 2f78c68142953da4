// TQ Call's bundled studio page in the real window and WebKit view, served
// under "tq-studio:": the home screen driven through its own controls, the
// demo guest's voice in guest ring 1 and the studio mix back in the page, a
// take arriving whole and acknowledged, also across a reload in the middle of
// its upload, and the scheme's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "../call/shm_name.h"
#include "app/gtk/studio_scheme.h"
#include "app/gtk/window_app.h"
#include "call/mapping.h"
#include "call/name.h"
#include "call/writer.h"
#include "recordings_support.h"
#include "shell_support.h"

using namespace tq;

namespace {

constexpr const char* kStudio = "tq-studio://studio/call/studio";

class StudioPage : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ShmName in1, in2, in3, in4, out;
    app::Places places{dir / "config/settings.ini", dir / "data/sessions.json", dir / "state/TQ Call.log",
                       dir / "root", dir / "dl"};
    std::unique_ptr<app::gtk::WindowApp> shell;

    void start(const std::string& studioURL) {
        app::Settings(places.settingsFile).setText("studioURL", studioURL);
        shell = std::make_unique<app::gtk::WindowApp>(
            nullptr, places, [] {},
            app::AudioBridge::Names{in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), out.c_str()});
        shell->start();
    }
    void TearDown() override { shell.reset(); }

    WebKitWebView* view() { return shell->page.view(); }
    std::string uri() {
        const char* u = webkit_web_view_get_uri(view());
        return u != nullptr ? u : "";
    }
    std::string eval(const std::string& script) { return test::evaluateForText(view(), script); }
    void pageRuns(const std::string& script) { eval(script + ";'ok'"); }
    bool pageSays(const std::string& script, const std::string& value) {
        return test::waitUntil([&] { return eval(script) == value; });
    }
    // The log's lines without their time stamps.
    std::vector<std::string> logLines() {
        std::ifstream in(places.logFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
        return lines;
    }
    // Waits for a log line matching `pattern`: its groups (the whole line
    // first), or nothing. A hang guard only: on a starved machine the page's
    // demo take can take a minute to reach the log.
    std::vector<std::string> logged(const std::string& pattern, int seconds = 120) {
        const std::regex re(pattern);
        std::vector<std::string> groups;
        test::waitUntil(
            [&] {
                for (const std::string& line : logLines()) {
                    std::smatch m;
                    if (!std::regex_match(line, m, re)) continue;
                    for (const auto& g : m) groups.push_back(g.str());
                    return true;
                }
                return false;
            },
            seconds);
        return groups;
    }
    // The one session folder under the root.
    std::string sessionFolder() {
        for (const auto& entry : std::filesystem::directory_iterator(places.defaultRoot))
            if (entry.is_directory()) return entry.path();
        return "";
    }
};

uint32_t fnv(const std::string& bytes, std::size_t from) {
    uint32_t h = 2166136261u;
    for (std::size_t i = from; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    return h;
}

uint32_t le32(const std::string& bytes, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// A WAV file as TQ Call keeps it: a valid 16-bit stereo 48 kHz header over
// exactly `bytes` of payload whose FNV-1a is `hash`.
void expectTake(const std::string& path, uint64_t bytes, uint32_t hash) {
    const std::string file = test::readFile(path);
    ASSERT_EQ(file.size(), 44 + bytes) << path;
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(file, 4), bytes + 36);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le16(file, 20), 1);
    EXPECT_EQ(le16(file, 22), 2);
    EXPECT_EQ(le32(file, 24), 48000u);
    EXPECT_EQ(le16(file, 34), 16);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(le32(file, 40), bytes);
    EXPECT_EQ(fnv(file, 44), hash);
}

}  // namespace

// The product's default page (no studioURL): sessions made with the page's
// own controls reach the store; opening one brings the call screen, which
// announces itself, copies the guest link and goes home.
TEST_F(StudioPage, HomeScreenMakesAndOpensASession) {
    start("");
    ASSERT_TRUE(pageSays("document.body.dataset.sessions", "0")) << uri();
    EXPECT_EQ(uri().rfind(std::string(kStudio) + "?v=", 0), 0u) << uri();

    pageRuns(R"(document.getElementById('new').click();
                document.getElementById('s-title').value = 'Entrevista: Ana';
                document.getElementById('s-when').value = '2025-03-07T18:30';
                document.getElementById('s-room').value = 'roomroomroomroom';
                document.getElementById('s-key').value = 'keykeykeykeykey1';
                document.getElementById('s-save').click())");
    ASSERT_TRUE(test::waitUntil([&] { return test::readFile(places.storeFile).find("Entrevista") != std::string::npos; }));
    const auto store = nlohmann::json::parse(test::readFile(places.storeFile));
    ASSERT_EQ(store["sessions"].size(), 1u);
    const auto& session = store["sessions"][0];
    EXPECT_EQ(session["title"], "Entrevista: Ana");
    EXPECT_EQ(session["room"], "roomroomroomroom");
    EXPECT_EQ(session["key"], "keykeykeykeykey1");
    EXPECT_EQ(std::string(session["id"]).size(), 12u);
    EXPECT_EQ(std::string(session["when"]).back(), 'Z');
    EXPECT_EQ(eval("String(document.querySelectorAll('.session').length)"), "1");

    pageRuns("document.querySelector('.session .open').click()");
    ASSERT_TRUE(test::waitUntil([&] { return uri().find("#r=roomroomroomroom&k=keykeykeykeykey1") != std::string::npos; }))
        << uri();
    // tqSetTakeStart comes only after the call screen's "ready".
    EXPECT_TRUE(pageSays("document.body.dataset.screen + ' ' + document.body.dataset.takeStart", "call 0"));
    EXPECT_TRUE(shell->app->pageReady);

    // The page's guest link is the menu's: without the key.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const auto clipboardText = [&] {
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        const std::string copied = text != nullptr ? text : "";
        g_free(text);
        return copied;
    };
    const std::string link = "tq-studio://studio/call/#r=roomroomroomroom";
    pageRuns("document.getElementById('copy').click()");
    EXPECT_TRUE(test::waitUntil([&] { return clipboardText() == link; })) << clipboardText();
    gtk_clipboard_set_text(clipboard, "", 0);
    shell->app->menuAction("copyLink");
    EXPECT_EQ(clipboardText(), link);

    pageRuns("document.getElementById('home-button').click()");
    EXPECT_TRUE(pageSays("document.body.dataset.screen + ' ' + document.body.dataset.sessions", "home 1"));
}

// A new session's room is made from its key ("~" and 22 base64url characters
// of SHA-256 over "tq-room:" and the key: the server lets only that key claim
// it) and follows a changed key; a room the user typed stays the user's.
TEST_F(StudioPage, NewSessionsRoomIsMadeFromItsKey) {
    start("");
    ASSERT_TRUE(pageSays("document.body.dataset.sessions", "0")) << uri();
    pageRuns("document.getElementById('new').click()");
    EXPECT_TRUE(pageSays("String(/^~[A-Za-z0-9_-]{22}$/.test(document.getElementById('s-room').value))", "true"));

    const auto storedRoom = [&](const std::string& title) {
        std::string room;
        test::waitUntil([&] {
            const std::string text = test::readFile(places.storeFile);
            if (text.find(title) == std::string::npos) return false;
            const auto store = nlohmann::json::parse(text);
            for (const auto& s : store["sessions"])
                if (s["title"] == title) room = s["room"];
            return !room.empty();
        });
        return room;
    };
    struct Step {
        const char* what;
        const char* script;
        const char* room;
    } steps[] = {
        {"new, the key changed", "document.getElementById('s-key').value = 'keykeykeykeykey1'", "~NURbdpdV8IUBBwK494q6QE"},
        {"edited, the key changed", "document.querySelector('.session .edit').click();"
                                    "document.getElementById('s-key').value = 'key-12345678'",
         "~S-ot27Rfr6Qu0UB-hnPQ2N"},
        {"edited, the room typed", "document.querySelector('.session .edit').click();"
                                   "document.getElementById('s-room').value = 'typed-room-1';"
                                   "document.getElementById('s-key').value = 'another-key-1'",
         "typed-room-1"},
        {"edited, a typed room and a new key", "document.querySelector('.session .edit').click();"
                                               "document.getElementById('s-key').value = 'third-key-123'",
         "typed-room-1"},
    };
    int n = 0;
    for (const Step& step : steps) {
        const std::string title = "Step " + std::to_string(++n);
        pageRuns(std::string(step.script) + ";document.getElementById('s-title').value = '" + title +
                 "';document.getElementById('s-save').click()");
        EXPECT_EQ(storedRoom(title), step.room) << step.what;
    }
}

// demo=1: the first session opens by itself and guest 1, "Ana", sends a
// 440 Hz tone into guest ring 1; guest 2 switched to the microphone (WebKit's
// mock device; the page's own origin may use it) reaches ring 2 at the audio
// context's rate; the studio mix the test writes into its studio ring comes
// back to the page.
TEST_F(StudioPage, GuestsReachTheirRingsAndTheStudioMixReachesThePage) {
    call::Mapping studio;
    ASSERT_TRUE(studio.open(out.c_str()));
    call::Writer writer;
    std::vector<float> left(480), right(480);
    double phase = 0;
    struct Mix {
        call::Mapping* ring;
        call::Writer* writer;
        std::vector<float>* left;
        std::vector<float>* right;
        double* phase;
    } mix{&studio, &writer, &left, &right, &phase};
    const guint timer = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* m = static_cast<Mix*>(data);
            for (int i = 0; i < 480; ++i) {
                (*m->left)[i] = (*m->right)[i] = static_cast<float>(0.5 * std::sin(*m->phase));
                *m->phase += 2 * M_PI * 1000 / 48000;
            }
            m->writer->write(*m->ring->shared, m->left->data(), m->right->data(), 480, 48000);
            return G_SOURCE_CONTINUE;
        },
        &mix);

    start(std::string(kStudio) + "?demo=1");
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view()), TRUE);
    EXPECT_FALSE(logged("invitado 1: Ana").empty());
    pageRuns(R"(const s = document.querySelector('.guest[data-g="2"] .source');
                s.value = 'mic'; s.dispatchEvent(new Event('change')))");
    const auto got = logged(R"(web: auto got frames=(\d+) peak=([0-9.]+) sr=48000)");
    g_source_remove(timer);
    ASSERT_FALSE(got.empty());
    EXPECT_GT(std::stoi(got[1]), 0);
    EXPECT_NEAR(std::stod(got[2]), 0.5, 0.01);

    call::Mapping guest;
    ASSERT_TRUE(guest.open(in1.c_str()));
    ASSERT_TRUE(test::waitUntil([&] { return guest.shared->written.load() >= 48000; }));
    EXPECT_EQ(guest.shared->sampleRate.load(), 48000.0);
    char name[128];
    call::getName(guest.shared, name, sizeof name);
    EXPECT_STREQ(name, "Ana");
    // Rising zero crossings over the newest half second: 220 at 440 Hz.
    const uint64_t end = guest.shared->written.load();
    int rising = 0;
    float peak = 0;
    for (uint64_t f = end - 24000; f < end; ++f) {
        const float a = guest.shared->frames[2 * ((f - 1) & call::kSlotMask)];
        const float b = guest.shared->frames[2 * (f & call::kSlotMask)];
        rising += a < 0 && b >= 0;
        peak = std::max(peak, std::fabs(b));
    }
    EXPECT_NEAR(rising, 220, 2);
    EXPECT_NEAR(peak, 0.3, 0.01);

    EXPECT_FALSE(logged("invitado 2: mic").empty());
    const auto mic = logged(R"(web: auto sent g=2 frames=([1-9]\d*) sr=(\d+))");
    ASSERT_FALSE(mic.empty());
    call::Mapping second;
    ASSERT_TRUE(second.open(in2.c_str()));
    EXPECT_GT(second.shared->written.load(), 0u);
    EXPECT_EQ(second.shared->sampleRate.load(), std::stod(mic[2]));
}

// TQ Call's own call reports its guests through tqGuests: each card shows the
// name, connection state and upload; a guest gone leaves its card empty and
// anything malformed is passed over.
TEST_F(StudioPage, GuestCardsShowTheCallsGuests) {
    start(std::string(kStudio) + "?demo=1");
    ASSERT_TRUE(pageSays("document.body.dataset.screen", "call"));
    const bool es = eval("String(tq.es)") == "true";
    const auto card = [&](int g, const char* part) {
        return eval("document.querySelector('.guest[data-g=\"" + std::to_string(g) + "\"] " + part + "')." +
                    (std::string(part) == ".name" ? "value" : "textContent"));
    };
    pageRuns(R"(tqGuests([{g:2,name:'Luis',state:'connected',level:0.5,total:1000,acked:250},
                          {g:3,name:'Eva',state:'connecting',level:0,total:0,acked:0},
                          {g:9,name:'x'}, null, 'x']))");
    EXPECT_EQ(card(2, ".state"), es ? "Conectado · Subiendo 25%" : "Connected · Uploading 25%");
    EXPECT_EQ(card(2, ".name"), "Luis");
    EXPECT_EQ(card(3, ".state"), es ? "Conectando" : "Connecting");
    EXPECT_EQ(card(4, ".state"), "");
    pageRuns(R"(tqGuests([{g:2,name:'Luis',state:'connected',level:0,total:1000,acked:1000}]))");
    EXPECT_EQ(card(2, ".state"), es ? "Conectado · Todo subido" : "Connected · All uploaded");
    EXPECT_EQ(card(3, ".state"), "");
    pageRuns("tqGuests('not a list')");
    EXPECT_EQ(card(2, ".state"), "");
}

// rec=1: a one-second take arrives whole and acknowledged. Then a take whose
// acknowledgements the page never gets stops after its first pieces; a reload
// sends the rest again and the file ends identical.
TEST_F(StudioPage, TakeArrivesWholeAlsoAcrossAReload) {
    start(std::string(kStudio) + "?demo=1&rec=1");
    const std::string take = R"(web: auto take (\S+ \d+) g=1 bytes=(\d+) fnv=([0-9a-f]{8}) acked=)";
    const auto first = logged(take + R"(\2)");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(logged("web: auto storage (.*)").at(1), "indexeddb");
    // Whole blocks of 480 stereo 16-bit frames.
    EXPECT_GT(std::stoull(first[2]), 0u);
    EXPECT_EQ(std::stoull(first[2]) % 1920, 0u);
    expectTake(sessionFolder() + "/Ana - " + first[1] + ".wav", std::stoull(first[2]),
               std::stoul(first[3], nullptr, 16));

    pageRuns("window.tqAck = () => {}; document.getElementById('rec').click()");
    test::waitUntil([] { return false; }, 2);
    pageRuns("document.getElementById('rec').click()");
    const auto cut = logged(take + "0");
    ASSERT_FALSE(cut.empty());
    const std::string path = sessionFolder() + "/Ana - " + cut[1] + ".wav";
    const uint64_t bytes = std::stoull(cut[2]);
    EXPECT_LT(test::readFile(path).size(), 44 + bytes);

    shell->app->menuAction("reloadPage");
    ASSERT_FALSE(
        logged("web: auto take " + cut[1] + " g=1 bytes=" + cut[2] + " fnv=" + cut[3] + " acked=" + cut[2]).empty());
    expectTake(path, bytes, std::stoul(cut[3], nullptr, 16));
    EXPECT_TRUE(test::waitUntil([&] { return shell->app->upTotal > 0 && shell->app->upAcked == shell->app->upTotal; }));
}

// Only regular files inside the page folder, after symlinks.
TEST(StudioScheme, ServesOnlyFilesInsideThePageFolder) {
    test::TempDir dir;
    const std::string folder = dir / "studio";
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/sub").c_str(), 0755);
    mkdir((dir / "outside").c_str(), 0755);
    for (const char* f : {"/index.html", "/a.js", "/sub/b.css", "/.hidden"}) test::writeFile(folder + f, "x");
    test::writeFile(dir / "secret", "s");
    test::writeFile(dir / "outside/secret", "s");
    ASSERT_EQ(symlink((dir / "secret").c_str(), (folder + "/out-link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (folder + "/out-dir").c_str()), 0);
    ASSERT_EQ(symlink("a.js", (folder + "/in-link").c_str()), 0);
    const std::string real = std::filesystem::canonical(folder);
    const struct {
        const char* host;
        const char* path;
        std::string served;  // empty: refused
    } cases[] = {
        {"studio", "/call/studio", real + "/index.html"},
        {"studio", "/a.js", real + "/a.js"},
        {"studio", "//sub/./b.css", ""},
        {"studio", "/sub/b.css", real + "/sub/b.css"},
        {"studio", "/in-link", real + "/a.js"},
        {"studio", "/../secret", ""},
        {"studio", "/sub/../../secret", ""},
        {"studio", "/%2e%2e/secret", ""},
        {"studio", "/sub%2F..%2F..%2Fsecret", ""},
        {"studio", "/out-link", ""},
        {"studio", "/out-dir/secret", ""},
        {"studio", "/.hidden", ""},
        {"studio", "/sub", ""},
        {"studio", "/missing.js", ""},
        {"studio", "/", ""},
        {"studio", "/a%00.js", ""},
        {"other", "/a.js", ""},
    };
    for (const auto& c : cases) {
        const app::gtk::StudioFile file = app::gtk::resolveStudioFile(folder, c.host, c.path);
        EXPECT_EQ(file.path, c.served) << c.path;
        EXPECT_EQ(file.refusal.empty(), !c.served.empty()) << c.path << ": " << file.refusal;
    }
    EXPECT_STREQ(app::gtk::studioMimeType("/x/index.html"), "text/html");
    EXPECT_STREQ(app::gtk::studioMimeType("/x/a.js"), "text/javascript");
    EXPECT_STREQ(app::gtk::studioMimeType("/x/README"), "application/octet-stream");
}

// A refused address fails to load with its reason, which TQ Call logs.
TEST_F(StudioPage, RefusedAddressFailsToLoad) {
    start(kStudio);
    ASSERT_TRUE(pageSays("document.body.dataset.screen", "home"));
    webkit_web_view_load_uri(view(), "tq-studio://studio/%2e%2e%2fCMakeLists.txt");
    EXPECT_FALSE(logged(R"(error al cargar: .*"\.\." is not allowed)").empty());
}
