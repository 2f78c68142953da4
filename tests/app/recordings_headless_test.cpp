// Recordings through `tq-call --headless`, across restarts: a folder text from
// the page stays inside the root, two guests with one display name keep their
// own files when their uploads resume after a restart, and a store that
// cannot be parsed is kept aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include <glib.h>

#include "app/base64.h"
#include "app/message.h"
#include "tests/app/core_support.h"

namespace tq {
namespace {

std::string piece(const std::string& gid, const std::string& bytes, size_t off) {
    std::string b64;
    app::base64::encode(bytes.data(), bytes.size(), b64);
    return app::Json{{"t", "chunk"}, {"gid", gid},  {"take", "Toma 1"}, {"kind", "wav"}, {"ext", "wav"},
                     {"name", "Ana"}, {"b64", b64}, {"off", off}}
        .dump();
}

TEST(RecordingsHeadless, ResumedUploadsContinueEachGuestsOwnFileInsideTheRoot) {
    test::TempDir home;
    const auto first = test::runHeadless(
        home.path(), {R"({"t":"saveSessions","sessions":[{"id":"S1","title":"Boda","folder":"../../fuera"}]})",
                      R"({"t":"open","id":"S1"})", R"({"t":"ready"})", piece("g1", "one-a", 0), piece("g2", "two-a", 0)});
    ASSERT_EQ(first.status, 0);
    // After a restart the second guest's pieces come first.
    const auto second = test::runHeadless(
        home.path(), {R"({"t":"open","id":"S1"})", R"({"t":"ready"})", piece("g2", "two-b", 5), piece("g1", "one-b", 5),
                      R"({"t":"upload","total":1000,"acked":25})"});
    ASSERT_EQ(second.status, 0);

    const std::string folder = home / "Videos/TQ Call/....fuera/";
    EXPECT_EQ(test::readFile(folder + "Ana - Toma 1.wav").substr(44), "one-aone-b");
    EXPECT_EQ(test::readFile(folder + "Ana - Toma 1 (2).wav").substr(44), "two-atwo-b");
    EXPECT_FALSE(test::exists(home / "fuera"));
    EXPECT_FALSE(test::exists(home / "Videos/fuera"));
    const app::Json store = app::Json::parse(test::readFile(test::storeFileIn(home.path())));
    EXPECT_EQ(store["sessions"][0]["folder"], "....fuera");

    ASSERT_FALSE(second.events.empty());
    EXPECT_EQ(app::Json::parse(second.events.back()), (app::Json{{"event", "badge"}, {"text", "2%"}}));
    size_t acked = 0;
    for (const auto& run : {first, second})
        for (const auto& s : run.scripts)
            if (s.rfind("window.tqAck&&tqAck(", 0) == 0) acked += app::Json::parse(s.substr(20, s.size() - 21)).size();
    EXPECT_EQ(acked, 4u);
}

// A store that cannot be used is kept aside at the next save; one without
// sessions is a readable store with none.
TEST(RecordingsHeadless, StoresThatCannotBeUsedAreKeptAside) {
    const struct {
        const char* text;
        bool keptAside;
        const char* brand;  // the brand the page gets
    } cases[] = {
        {"{\"sessions\":[{\"id\":\"S1\",", true, "{}"},
        {"[{\"id\":\"S1\"}]", true, "{}"},
        {"{\"sessions\":{\"id\":\"S1\"}}", true, "{}"},
        {"{\"brand\":{}}", false, "{}"},
        {"{\"brand\":{\"name\":\"Radio\"}}", false, "{\"name\":\"Radio\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::TempDir home;
        const std::string store = test::storeFileIn(home.path());
        const std::string folder = store.substr(0, store.rfind('/'));
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        test::writeFile(store, c.text);
        const auto run = test::runHeadless(home.path(), {R"({"t":"getSessions"})",
                                                         R"({"t":"saveSessions","sessions":[{"id":"S2"}]})"});
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.scripts.size(), 1u);
        EXPECT_EQ(run.scripts[0], std::string(R"(window.tqSessions && tqSessions({"sessions":[],"brand":)") + c.brand + "})");
        EXPECT_EQ(app::Json::parse(test::readFile(store))["sessions"], app::Json::parse(R"([{"id":"S2"}])"));
        std::vector<std::string> aside;
        for (const auto& name : test::entriesOf(folder))
            if (name.rfind("sessions.json.unreadable-", 0) == 0) aside.push_back(name);
        ASSERT_EQ(aside.size(), c.keptAside ? 1u : 0u);
        if (c.keptAside) {
            EXPECT_EQ(test::readFile(folder + "/" + aside[0]), c.text);
        }
    }
}

// The sessions store holds every call key: it and the settings are the
// user's alone, also when a save replaces a file an older run left readable.
TEST(RecordingsHeadless, StoreAndSettingsAreOwnerOnly) {
    const struct {
        const char* name;
        bool oldFiles;  // files 0644 in folders 0755 before the run
    } cases[] = {{"fresh", false}, {"left readable", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        const std::string store = test::storeFileIn(home.path()), settings = test::settingsFileIn(home.path());
        const std::string storeDir = store.substr(0, store.rfind('/')), settingsDir = settings.substr(0, settings.rfind('/'));
        ASSERT_EQ(std::system(("mkdir -p '" + settingsDir + "'").c_str()), 0);
        // Old single-room settings: the migration rewrites the settings and the store.
        test::writeFile(settings, "[TQ Call]\nroom=0123456789abcdef\nroomKey=fedcba9876543210\n");
        chmod(settings.c_str(), 0644);
        chmod(settingsDir.c_str(), 0755);
        if (c.oldFiles) {
            ASSERT_EQ(std::system(("mkdir -p '" + storeDir + "'").c_str()), 0);
            test::writeFile(store, R"({"sessions":[]})");
            chmod(store.c_str(), 0644);
            chmod(storeDir.c_str(), 0755);
        }
        const auto run = test::runHeadless(home.path(), {R"({"t":"saveSessions","sessions":[{"id":"S2","key":"secreto"}]})"});
        ASSERT_EQ(run.status, 0);
        EXPECT_NE(test::readFile(store).find("secreto"), std::string::npos);
        EXPECT_EQ(test::readFile(settings).find("roomKey"), std::string::npos);
        EXPECT_EQ(test::modeOf(store), 0600);
        EXPECT_EQ(test::modeOf(settings), 0600);
        EXPECT_EQ(test::modeOf(storeDir), 0700);
        EXPECT_EQ(test::modeOf(settingsDir), 0700);
    }
}

std::string hostilePiece(const std::string& gid, const char* field, const app::Json& value, bool present) {
    app::Json m = {{"t", "chunk"}, {"gid", gid}, {"take", "Toma 1"}, {"name", "Ana"}, {"ext", "bin"},
                   {"b64", "Wlo="}, {"off", 2}, {"seq", gid}};
    if (present) m[field] = value;
    else m.erase(field);
    return m.dump();
}

// A piece whose offset or payload is of the wrong kind changes nothing and is
// never acknowledged, so the guest keeps it; a missing one keeps its meaning.
TEST(RecordingsHeadless, HostileChunkFieldsAreRefused) {
    const struct {
        const char* field;
        app::Json value;
        bool present;
        bool acked;
        const char* file;  // after a first piece "AAAA" at 0 and this one ("ZZ" at 2 unless changed)
    } cases[] = {
        {"off", -1, true, false, "AAAA"},
        {"off", 2.5, true, false, "AAAA"},
        {"off", "6", true, false, "AAAA"},
        {"off", true, true, false, "AAAA"},
        {"off", nullptr, true, false, "AAAA"},
        {"off", app::Json::array({2}), true, false, "AAAA"},
        {"off", 1e300, true, false, "AAAA"},
        {"off", 2.0, true, true, "AAZZ"},
        {"off", 0, false, true, "ZZAA"},
        {"b64", 5, true, false, "AAAA"},
        {"b64", app::Json::object(), true, false, "AAAA"},
        {"b64", app::Json::array({"Wlo="}), true, false, "AAAA"},
        {"b64", nullptr, true, false, "AAAA"},
        {"b64", "no es base64!", true, false, "AAAA"},
        {"b64", "", false, true, "AAAA"},
    };
    std::vector<std::string> lines, expectedAcks;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string gid = "c" + std::to_string(i);
        lines.push_back(app::Json{{"t", "chunk"}, {"gid", gid}, {"take", "Toma 1"}, {"name", "Ana"}, {"ext", "bin"},
                                  {"b64", "QUFBQQ=="}, {"off", 0}, {"seq", "first"}}.dump());
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string gid = "c" + std::to_string(i);
        lines.push_back(hostilePiece(gid, cases[i].field, cases[i].value, cases[i].present));
        if (cases[i].acked) expectedAcks.push_back(gid);
    }
    // A hostile first piece opens nothing.
    lines.push_back(hostilePiece("first", "off", -4, true));
    test::TempDir home;
    const auto run = test::runHeadless(home.path(), lines);
    ASSERT_EQ(run.status, 0);

    std::vector<std::string> acked;
    for (const auto& a : test::ackedPieces(run))
        if (a["seq"] != "first") acked.push_back(a["seq"]);
    EXPECT_EQ(acked, expectedAcks);
    const std::string folder = home / "Videos/TQ Call/Sin programar/";
    const auto log = test::logMessages(home.path());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string name = i == 0 ? "Ana - Toma 1.bin" : "Ana - Toma 1 (" + std::to_string(i + 1) + ").bin";
        EXPECT_EQ(test::readFile(folder + name), cases[i].file);
        // One log line for a refused piece, naming its upload.
        const std::string key = "(c" + std::to_string(i) + "|Toma 1|video)";
        size_t lines = 0;
        for (const auto& l : log) lines += l.find(key) != std::string::npos;
        EXPECT_EQ(lines, cases[i].acked ? 0u : 1u);
    }
    EXPECT_EQ(test::entriesOf(folder).size(), std::size(cases) + 1);  // and the claims file
}

std::string namedPiece(const std::string& gid, const std::string& name, const std::string& take,
                       const std::string& kind, const std::string& ext, const std::string& bytes) {
    std::string b64;
    app::base64::encode(bytes.data(), bytes.size(), b64);
    return app::Json{{"t", "chunk"}, {"gid", gid}, {"take", take}, {"kind", kind}, {"ext", ext}, {"name", name},
                     {"b64", b64}, {"off", 0}, {"seq", gid}}
        .dump();
}

std::string repeat(const char* text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// Every name TQ Call makes fits the file system's 255 bytes, cut between
// characters, with room for " (n)"; a long session title keeps one folder.
TEST(RecordingsHeadless, NameLengths) {
    const std::string wide = repeat("\xe6\x97\xa5", 60);  // 60 three-byte characters
    const struct {
        std::string name, take, kind, ext;
        const char* exactName;  // when not null, the file's whole name
    } cases[] = {
        {wide, wide, "video", "mp4", nullptr},
        {wide, wide, "video", "mp4", nullptr},  // the same name again: " (2)"
        {wide, wide, "meta", "json", nullptr},
        {"Ana", "T", "video", std::string(300, 'x'), "Ana - T.xxxxxxxxxxxxxxxx"},
        {wide, "Toma 1", "wav", repeat("\xe8\xaa\x9e", 300), nullptr},
        {std::string(70, 'n'), std::string(70, 't'), "screen", "webm", nullptr},
    };
    const std::string title = "Entrevista con Ana María y Luis, temporada 2, episodio 14";
    std::vector<std::string> pieces;
    for (size_t i = 0; i < std::size(cases); ++i)
        pieces.push_back(namedPiece("g" + std::to_string(i), cases[i].name, cases[i].take, cases[i].kind, cases[i].ext,
                                    "bytes of case " + std::to_string(i)));
    test::TempDir home;
    const std::string save = app::Json{{"t", "saveSessions"},
                                       {"sessions", {{{"id", "S1"}, {"title", title}, {"when", "2025-03-07T18:30:00Z"}}}}}
                                 .dump();
    std::vector<std::string> first = {save, R"({"t":"open","id":"S1"})", R"({"t":"ready"})"};
    first.insert(first.end(), pieces.begin(), pieces.begin() + 3);
    ASSERT_EQ(test::runHeadless(home.path(), first).status, 0);
    // After a restart the session still has its one folder.
    std::vector<std::string> second = {R"({"t":"open","id":"S1"})", R"({"t":"ready"})"};
    second.insert(second.end(), pieces.begin() + 3, pieces.end());
    const auto run = test::runHeadless(home.path(), second);
    ASSERT_EQ(run.status, 0);

    const std::string root = home / "Videos/TQ Call";
    const auto folders = test::entriesOf(root);
    ASSERT_EQ(folders.size(), 1u);
    const app::Json store = app::Json::parse(test::readFile(test::storeFileIn(home.path())));
    EXPECT_EQ(store["sessions"][0]["folder"], folders[0]);
    EXPECT_EQ(folders[0].rfind("2025-03-07 ", 0), 0u);
    EXPECT_NE(folders[0].find("episodio 14"), std::string::npos);

    std::map<std::string, std::string> byContent;
    for (const auto& name : test::entriesOf(root + "/" + folders[0])) {
        if (name == ".tqcall-files.json") continue;
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
        std::string bytes = test::readFile(root + "/" + folders[0] + "/" + name);
        if (bytes.size() > 44 && bytes.compare(0, 4, "RIFF") == 0) bytes = bytes.substr(44);
        byContent[bytes] = name;
    }
    ASSERT_EQ(byContent.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string bytes = "bytes of case " + std::to_string(i);
        ASSERT_TRUE(byContent.count(bytes)) << i;
        if (cases[i].exactName) {
            EXPECT_EQ(byContent[bytes], cases[i].exactName);
        }
    }
    EXPECT_NE(byContent["bytes of case 1"].find(" (2).mp4"), std::string::npos) << byContent["bytes of case 1"];
    EXPECT_NE(byContent["bytes of case 2"].find(" - info.json"), std::string::npos) << byContent["bytes of case 2"];
    EXPECT_EQ(test::ackedPieces(run).size(), std::size(cases) - 3);
}

// A finished MP4's movie takes a name no other upload owns: a guest's own
// .mov recording keeps its file and its later pieces, whichever comes first.
TEST(RecordingsHeadless, TheMovieNeverTakesAnotherUploadsFile) {
    test::TempDir home;
    const std::string mp4 = home / "source.mp4";
    ASSERT_TRUE(test::makeMp4(mp4));
    const std::string video = test::readFile(mp4);
    auto piece = [](const std::string& gid, const std::string& take, const std::string& ext, const std::string& bytes,
                    size_t off, bool last) {
        std::string b64;
        app::base64::encode(bytes.data(), bytes.size(), b64);
        return app::Json{{"t", "chunk"}, {"gid", gid}, {"take", take}, {"kind", ext == "mp4" ? "video" : "camera"},
                         {"ext", ext}, {"name", "Ana"}, {"b64", b64}, {"off", off}, {"last", last}}
            .dump();
    };
    const auto run = test::runHeadless(home.path(), {
        // Take 1: the guest's .mov upload starts before the MP4 is finished.
        piece("g2", "Toma 1", "mov", "camera-1a ", 0, false),
        piece("g1", "Toma 1", "mp4", video, 0, true),
        piece("g2", "Toma 1", "mov", "camera-1b", 10, true),
        // Take 2: the MP4 is finished first, then the .mov upload starts.
        piece("g1", "Toma 2", "mp4", video, 0, true),
        piece("g2", "Toma 2", "mov", "camera-2a ", 0, false),
        piece("g2", "Toma 2", "mov", "camera-2b", 10, true),
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(test::ackedPieces(run).size(), 6u);
    const std::string folder = home / "Videos/TQ Call/Sin programar/";
    EXPECT_EQ(test::readFile(folder + "Ana - Toma 1.mov"), "camera-1a camera-1b");
    EXPECT_EQ(test::readFile(folder + "Ana - Toma 2 (2).mov"), "camera-2a camera-2b");
    for (const char* movie : {"Ana - Toma 1 (2).mov", "Ana - Toma 2.mov"}) {
        const std::string bytes = test::readFile(folder + movie);
        ASSERT_GT(bytes.size(), 12u) << movie;
        EXPECT_EQ(bytes.substr(4, 8), "ftypqt  ") << movie;
    }
    const auto log = test::logMessages(home.path());
    EXPECT_NE(std::find(log.begin(), log.end(), "vídeo listo para DaVinci: Ana - Toma 1 (2).mov"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "vídeo listo para DaVinci: Ana - Toma 2.mov"), log.end());
}

// A page that starts more uploads than the process may open files still
// gets every piece written and acknowledged.
TEST(RecordingsHeadless, ThousandsOfUploadsNeverRunOutOfDescriptors) {
    std::vector<std::string> lines;
    const int uploads = 600;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < uploads; ++i) {
            const std::string bytes = round == 0 ? "a" : "b";
            lines.push_back(app::Json{{"t", "chunk"}, {"gid", "g" + std::to_string(i)}, {"take", "T"},
                                      {"name", "N" + std::to_string(i)}, {"ext", "bin"},
                                      {"b64", round == 0 ? "YQ==" : "Yg=="}, {"off", round}}
                                .dump());
        }
    test::TempDir home;
    test::HeadlessSetup setup;
    setup.maxOpenFiles = 200;
    const auto run = test::runHeadless(home.path(), lines, setup);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(test::ackedPieces(run).size(), 2u * uploads);
    const std::string folder = home / "Videos/TQ Call/Sin programar/";
    for (int i = 0; i < uploads; ++i) EXPECT_EQ(test::readFile(folder + "N" + std::to_string(i) + " - T.bin"), "ab") << i;
}

std::string pieceAt(const std::string& bytes, size_t off, bool last = false) {
    app::Json m = app::Json::parse(piece("g1", bytes, off));
    m["last"] = last;
    return m.dump();
}

const char* kOpenBoda = R"({"t":"saveSessions","sessions":[{"id":"S1","title":"Boda","folder":"Boda"}]})";

// A piece past the file size limit the run inherited: TQ Call lives on (the
// signal that the limit raises is ignored), logs why, and acknowledges
// nothing of it; the next run, without the limit, takes the resend whole.
TEST(RecordingsHeadless, APiecePastTheFileSizeLimitLandsWhenSentAgain) {
    test::TempDir home;
    const std::string a(1000, 'a'), b(10000, 'b');
    test::HeadlessSetup limited;
    limited.maxFileBytes = 6000;
    const auto first = test::runHeadless(
        home.path(), {kOpenBoda, R"({"t":"open","id":"S1"})", R"({"t":"ready"})", pieceAt(a, 0), pieceAt(b, 1000),
                      R"({"t":"log","msg":"after"})"},
        limited);
    ASSERT_EQ(first.status, 0) << "TQ Call was ended by a signal";
    EXPECT_EQ(test::ackedPieces(first).size(), 1u);
    const std::string path = home / "Videos/TQ Call/Boda/Ana - Toma 1.wav";
    const auto log = test::logMessages(home.path());
    EXPECT_NE(std::find(log.begin(), log.end(), "error al escribir " + path + ": File too large"), log.end());
    EXPECT_EQ(log.back(), "web: after");
    EXPECT_EQ(test::readFile(path).substr(40, 4 + a.size()), std::string("\xE8\x03\0\0", 4) + a);

    const auto second =
        test::runHeadless(home.path(), {R"({"t":"open","id":"S1"})", R"({"t":"ready"})", pieceAt(b, 1000)});
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(test::ackedPieces(second).size(), 1u);
    const std::string file = test::readFile(path);
    EXPECT_EQ(file.substr(40, 4), std::string("\xF8\x2A\0\0", 4));  // 11000
    EXPECT_EQ(file.substr(44), a + b);
}

// Acknowledged is on disk: a new file's name (its folder's fsync) and the
// data of the pieces (the file's fdatasync) are synced before the run's
// first tqAck.
TEST(RecordingsHeadless, NamesAndDataAreSyncedBeforeTheirAcknowledgement) {
    if (!test::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (deps/recordings.txt)";
    test::TempDir home;
    test::HeadlessSetup traced;
    traced.trace = home / "trace.txt";
    const auto run = test::runHeadless(
        home.path(), {kOpenBoda, R"({"t":"open","id":"S1"})", R"({"t":"ready"})", pieceAt("abcd", 0), pieceAt("efgh", 4)},
        traced);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(test::ackedPieces(run).size(), 2u);
    const std::string trace = test::readFile(home / "trace.txt");
    const std::string folder = home / "Videos/TQ Call/Boda";
    std::istringstream lines(trace);
    size_t line = 0, folderSynced = 0, dataSynced = 0, acked = 0;
    for (std::string text; std::getline(lines, text);) {
        ++line;
        if (!folderSynced && text.find("fsync(") != std::string::npos && text.find("<" + folder + ">) = 0") != std::string::npos)
            folderSynced = line;
        if (!dataSynced && text.find("fdatasync(") != std::string::npos &&
            text.find("<" + folder + "/Ana - Toma 1.wav>) = 0") != std::string::npos)
            dataSynced = line;
        if (!acked && text.find("window.tqAck") != std::string::npos) acked = line;
    }
    ASSERT_NE(folderSynced, 0u) << "the folder was never synced\n" << trace;
    ASSERT_NE(dataSynced, 0u) << "the file's data was never synced\n" << trace;
    ASSERT_NE(acked, 0u) << trace;
    EXPECT_LT(folderSynced, acked) << trace;
    EXPECT_LT(dataSynced, acked) << trace;
}

}  // namespace
}  // namespace tq
