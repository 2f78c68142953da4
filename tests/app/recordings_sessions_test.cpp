// The sessions store on real files: loading, keeping an unreadable store
// aside, the page's list, migration, folder naming and where files go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <glib.h>
#include <glib/gstdio.h>

#include "app/language.h"
#include "app/log.h"
#include "app/safe_name.h"
#include "app/sessions.h"
#include "app/settings.h"
#include "tests/app/core_support.h"
#include "tests/app/recordings_support.h"

namespace tq::app {
namespace {

using test::TempDir;

// Each test gets its own scratch folder, settings, log and store path. load() builds a new
// Sessions over them, so a second call acts like a restart on the same files. dir is declared
// first because the settings and store paths are built from it, and so it is also destroyed last.
class SessionsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without its log.
    void SetUp() override { ASSERT_TRUE(log.open(dir / "log")); }

    std::unique_ptr<Sessions> load() {
        auto s = std::make_unique<Sessions>(settings, log, storeFile, dir / "root");
        s->load();
        return s;
    }
    // Parses with exceptions off: a missing or malformed file gives a discarded value, for which
    // is_object() is false, instead of throwing.
    Json onDisk() const { return Json::parse(test::readFile(storeFile), nullptr, false); }
    // A folder that cannot be opened gives an empty list. GLib leaves out "." and "..".
    std::vector<std::string> entries(const std::string& folder) const {
        std::vector<std::string> names;
        if (GDir* d = g_dir_open(folder.c_str(), 0, nullptr)) {
            while (const char* n = g_dir_read_name(d)) names.push_back(n);
            g_dir_close(d);
        }
        // Directories are read in no fixed order; sorting lets a test compare the whole list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    Settings settings{dir / "settings.ini"};
    Log log;
    // The parent folder does not exist yet, so a test that writes the store by hand makes it
    // first.
    std::string storeFile = dir / "data/TQ Call/sessions.json";
};

TEST_F(SessionsTest, AStoreThatCannotBeUsedStartsEmptyAndIsKeptAsideAtTheNextSave) {
    // Three kinds of damage: valid JSON whose top level is a list, text cut off halfway, and an
    // object whose "sessions" is not a list.
    const std::string cases[] = {"[{\"id\":\"a\"}]", "{\"sessions\":[{\"id\":", "{\"sessions\":{\"id\":\"a\"}}"};
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        g_mkdir_with_parents((dir / "data/TQ Call").c_str(), 0755);
        test::writeFile(storeFile, text);
        auto s = load();
        EXPECT_EQ(s->contents()["sessions"], Json::array());
        EXPECT_EQ(test::readFile(storeFile), text);  // nothing touched before a save

        // The first write after loading: the old text must move to a file of its own before the
        // new store takes its place.
        s->saveBrand(Json{{"logo", "x"}});
        EXPECT_TRUE(onDisk().is_object());
        EXPECT_EQ(onDisk()["sessions"], Json::array());
        int aside = 0;
        // rfind with position 0 matches only at the start of the name, so it tests the prefix;
        // whatever follows the dash is left open.
        for (const auto& name : entries(dir / "data/TQ Call"))
            if (name.rfind("sessions.json.unreadable-", 0) == 0) {
                EXPECT_EQ(test::readFile(dir / ("data/TQ Call/" + name)), text);
                // The three cases share this folder, so the kept copy goes now; otherwise the next
                // case would count two.
                g_remove((dir / ("data/TQ Call/" + name)).c_str());
                ++aside;
            }
        EXPECT_EQ(aside, 1);
    }
}

TEST_F(SessionsTest, ThePagesListReplacesTheSessionsButStoredFolderAndTakesWin) {
    auto s = load();
    // Entries without an id, with an empty or numeric id, or that are not objects are dropped.
    // Fields the store has no use for, like x, are kept as they came.
    s->saveSessionsFromPage(Json::parse(R"([{"id":"A","title":"Uno","folder":"F1","takes":2,"x":{"y":1}},
                                            {"title":"sin id"},{"id":""},{"id":7},"texto",
                                            {"id":"B","title":"Dos"}])"));
    EXPECT_EQ(onDisk()["sessions"], Json::parse(R"([{"id":"A","title":"Uno","folder":"F1","takes":2,"x":{"y":1}},
                                                    {"id":"B","title":"Dos"}])"));

    // A keeps its stored F1 and 2 against the page's "other" and 0. B had neither stored, so the
    // page's "mine" and 9 go in. Titles and order follow the page.
    s->saveSessionsFromPage(Json::parse(R"([{"id":"B","title":"Dos!","folder":"mine","takes":9},
                                            {"id":"A","title":"Uno!","folder":"other","takes":0}])"));
    EXPECT_EQ(onDisk()["sessions"], Json::parse(R"([{"id":"B","title":"Dos!","folder":"mine","takes":9},
                                                    {"id":"A","title":"Uno!","folder":"F1","takes":2}])"));

    s->saveSessionsFromPage(Json::object());  // not a list: ignored
    s->saveSessionsFromPage(Json());
    EXPECT_EQ(onDisk()["sessions"].size(), 2u);
    // An empty list is still a list, so unlike the two calls above it clears the store.
    s->saveSessionsFromPage(Json::array());
    EXPECT_EQ(onDisk()["sessions"], Json::array());
}

TEST_F(SessionsTest, BrandAndTheReplyToThePage) {
    test::RecordingPage page;
    auto s = load();
    s->sendSessionsToPage(page);
    s->saveSessionsFromPage(Json::parse(R"([{"id":"A","title":"Ñ \"q\""}])"));
    g_mkdir_with_parents((dir / "data/TQ Call").c_str(), 0755);
    // Written behind the object's back, with an extra studioKey; only the load() that follows
    // reads it.
    test::writeFile(storeFile, R"({"studioKey":"k","sessions":[{"id":"A","title":"Ñ \"q\""}]})");
    s = load();
    // The surviving studioKey shows that the ignored call did not rewrite the file, since the real
    // save below drops that key.
    s->saveBrand(Json::array({1}));  // not a dictionary: ignored
    EXPECT_TRUE(onDisk().contains("studioKey"));
    s->saveBrand(Json::parse(R"({"name":"Radio","color":"#f00"})"));
    EXPECT_FALSE(onDisk().contains("studioKey"));
    s->sendSessionsToPage(page);
    ASSERT_EQ(page.scripts.size(), 2u);
    // With nothing stored the reply still carries both keys, empty. The "window.tqSessions &&"
    // guard makes the script do nothing in a page without that function.
    EXPECT_EQ(page.scripts[0], R"(window.tqSessions && tqSessions({"sessions":[],"brand":{}}))");
    EXPECT_EQ(page.scripts[1],
              R"(window.tqSessions && tqSessions({"sessions":[{"id":"A","title":"Ñ \"q\""}],"brand":{"name":"Radio","color":"#f00"}}))");
}

TEST_F(SessionsTest, MigratesTheOldRoomSettingsFromSixteenCharacters) {
    const struct {
        size_t roomLength, keyLength;
        bool folderSet;
        bool migrates;
    } cases[] = {{16, 16, true, true}, {15, 16, true, false}, {16, 15, false, false}, {20, 30, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.roomLength) + "/" + std::to_string(c.keyLength));
        // Without this, the session migrated by an earlier case would be loaded from the store.
        g_remove(storeFile.c_str());
        settings.setText("room", std::string(c.roomLength, 'r'));
        settings.setText("roomKey", std::string(c.keyLength, 'k'));
        if (c.folderSet) settings.setText("roomFolder", "Mi sala");
        settings.setInteger("takes", 4);
        // Set before load(), because the migrated session gets its title there and the test
        // expects the Spanish one.
        gES = true;
        auto s = load();
        if (!c.migrates) {
            EXPECT_EQ(s->contents()["sessions"].size(), 0u);
            EXPECT_TRUE(settings.has("room"));
            // The settings outlive the case. A roomFolder left over from 15/16 would give 20/30
            // "Mi sala" where it expects the default "TQ Call".
            for (const char* k : {"room", "roomKey", "roomFolder", "takes"}) settings.remove(k);
            continue;
        }
        const Json sessions = onDisk()["sessions"];
        ASSERT_EQ(sessions.size(), 1u);
        const Json& m = sessions[0];
        std::vector<std::string> keys;
        for (const auto& item : m.items()) keys.push_back(item.key());
        // Comparing vectors checks the order of the keys as well as their names.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "when", "room", "key", "folder", "takes", "guest", "email"}));
        EXPECT_EQ(m["id"].get<std::string>().size(), 12u);
        EXPECT_EQ(m["title"], "Prueba");
        EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$", m["when"].get<std::string>().c_str(),
                                         GRegexCompileFlags(0), GRegexMatchFlags(0)));
        EXPECT_EQ(m["room"], std::string(c.roomLength, 'r'));
        EXPECT_EQ(m["key"], std::string(c.keyLength, 'k'));
        EXPECT_EQ(m["folder"], c.folderSet ? "Mi sala" : "TQ Call");
        EXPECT_EQ(m["takes"], 4);
        EXPECT_EQ(m["guest"], "");
        EXPECT_EQ(m["email"], "");
        // With the old settings gone, a later load finds nothing to migrate again.
        for (const char* k : {"room", "roomKey", "roomFolder", "takes"}) EXPECT_FALSE(settings.has(k)) << k;
    }
}

TEST(SessionIds, TwelveCharactersOfTheAlphabet) {
    // Letters and digits without I, O, l, 0 and 1, which are easily confused: 57 characters.
    const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    const std::string a = newSessionId(), b = newSessionId();
    EXPECT_NE(a, b);
    for (const auto& id : {a, b}) {
        EXPECT_EQ(id.size(), 12u);
        EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    }
}

// The test program runs with TZ one hour ahead of UTC (see CMakeLists.txt).
TEST(FolderNames, LocalTimeAndTheSafeTitle) {
    // The offset counts: 23:45 at -02:00 is 01:45 UTC on the 8th, so 02.45 local time. Fractions
    // of a second are dropped, and a title with no usable character left becomes "Invitado".
    const struct {
        std::string when, title, name;
    } cases[] = {
        {"2025-03-07T18:30:00Z", "Entrevista: Ana/Luis", "2025-03-07 19.30 Entrevista AnaLuis"},
        {"2025-03-07T18:30:00.250Z", "Entrevista", "2025-03-07 19.30 Entrevista"},
        {"2025-03-07T23:45:00-02:00", "x", "2025-03-08 02.45 x"},
        {"2025-03-07T18:30:00Z", "¿?¡!:/", "2025-03-07 19.30 Invitado"},
    };
    for (const auto& c : cases) EXPECT_EQ(folderNameFor(c.when, c.title), c.name) << c.when;

    // The clock is not fixed here, so only the shape of the name can be checked.
    const std::string now = folderNameFor("mañana", "T");  // not a date: now
    EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d T$", now.c_str(), GRegexCompileFlags(0),
                                     GRegexMatchFlags(0)))
        << now;
}

TEST_F(SessionsTest, OpeningNamesTheFolderOnceAndFilesFollowTheRememberedFolder) {
    auto s = load();
    // A has no folder yet and gets one on opening; B and C bring folder texts that would climb out
    // of the root.
    s->saveSessionsFromPage(Json::parse(R"([{"id":"A","title":"Entrevista: Ana/Luis","when":"2025-03-07T18:30:00Z",
                                             "room":"sala1","key":"k1"},
                                            {"id":"B","title":"Otra","folder":"../../fuera"},
                                            {"id":"C","folder":".."}])"));
    EXPECT_EQ(s->sessionFolder(), dir / "root/Sin programar");
    // An unknown id is refused and leaves no session open.
    EXPECT_FALSE(s->open("nadie"));
    EXPECT_FALSE(s->isOpen());

    ASSERT_TRUE(s->open("A"));
    EXPECT_EQ(s->room(), "sala1");
    EXPECT_EQ(s->key(), "k1");
    EXPECT_EQ(s->folderName(), "2025-03-07 19.30 Entrevista AnaLuis");
    // The name is saved on opening, so a later change of title does not have to move the files.
    EXPECT_EQ(onDisk()["sessions"][0]["folder"], "2025-03-07 19.30 Entrevista AnaLuis");
    EXPECT_EQ(s->sessionFolder(), dir / "root/2025-03-07 19.30 Entrevista AnaLuis");
    EXPECT_TRUE(g_file_test(s->sessionFolder().c_str(), G_FILE_TEST_IS_DIR));
    EXPECT_NE(test::readFile(dir / "log").find(" abre «Entrevista: Ana/Luis» (2025-03-07 19.30 Entrevista AnaLuis)\n"),
              std::string::npos);

    // Each start is written to the store at once, without waiting for close().
    s->takeStarted();
    s->takeStarted();
    EXPECT_EQ(s->takes(), 2);
    EXPECT_EQ(onDisk()["sessions"][0]["takes"], 2);

    // The page deletes the open session: files keep going to its folder.
    s->saveSessionsFromPage(Json::parse(R"([{"id":"B","folder":"../../fuera"},{"id":"C","folder":".."}])"));
    EXPECT_EQ(s->sessionFolder(), dir / "root/2025-03-07 19.30 Entrevista AnaLuis");
    // The count belongs to the entry the page deleted, so it falls to 0, while the folder is
    // remembered apart from it.
    EXPECT_EQ(s->takes(), 0);

    // Folder texts from the page are one safe name inside the root.
    EXPECT_EQ(s->folderForId("B"), dir / "root/....fuera");
    EXPECT_EQ(s->folderForId("C"), dir / "root/Invitado");
    // An unknown id gives an empty path here, not the "Sin programar" folder.
    EXPECT_EQ(s->folderForId("nadie"), "");
    // The exact listing shows that nothing else was created in the scratch folder.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"data", "log", "root"}));
    EXPECT_FALSE(test::exists(dir / "../fuera"));

    s->close();
    EXPECT_FALSE(s->isOpen());
    EXPECT_EQ(s->sessionFolder(), dir / "root/Sin programar");
    EXPECT_EQ(s->menuFolder(), dir / "root");
    // The same object follows the changed setting without a new load().
    settings.setText("rootFolder", dir / "elsewhere");
    EXPECT_EQ(s->rootFolder(), dir / "elsewhere");
}

}  // namespace
}  // namespace tq::app
