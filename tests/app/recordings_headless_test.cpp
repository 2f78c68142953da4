// Recordings through `tq-call --headless`, across restarts: a folder text from
// the page stays inside the root, two guests with one display name keep their
// own files when their uploads resume after a restart, and a store that
// cannot be parsed is kept aside.
#include <gtest/gtest.h>

#include <cstdlib>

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
                      R"({"t":"open","id":"S1"})", piece("g1", "one-a", 0), piece("g2", "two-a", 0)});
    ASSERT_EQ(first.status, 0);
    // After a restart the second guest's pieces come first.
    const auto second = test::runHeadless(
        home.path(), {R"({"t":"open","id":"S1"})", piece("g2", "two-b", 5), piece("g1", "one-b", 5),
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

TEST(RecordingsHeadless, AStoreThatCannotBeParsedIsKeptAside) {
    test::TempDir home;
    const std::string store = test::storeFileIn(home.path());
    const std::string folder = store.substr(0, store.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    test::writeFile(store, "{\"sessions\":[{\"id\":\"S1\",");
    const auto run = test::runHeadless(home.path(), {R"({"t":"getSessions"})",
                                                     R"({"t":"saveSessions","sessions":[{"id":"S2"}]})"});
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.scripts.size(), 1u);
    EXPECT_EQ(run.scripts[0], R"(window.tqSessions && tqSessions({"sessions":[],"brand":{}}))");
    EXPECT_EQ(app::Json::parse(test::readFile(store))["sessions"], app::Json::parse(R"([{"id":"S2"}])"));
    const std::string aside = test::readFile(folder + "/" +
                                             [&] {
                                                 std::string name;
                                                 if (GDir* d = g_dir_open(folder.c_str(), 0, nullptr)) {
                                                     while (const char* n = g_dir_read_name(d))
                                                         if (std::string(n).rfind("sessions.json.unreadable-", 0) == 0)
                                                             name = n;
                                                     g_dir_close(d);
                                                 }
                                                 return name;
                                             }());
    EXPECT_EQ(aside, "{\"sessions\":[{\"id\":\"S1\",");
}

}  // namespace
}  // namespace tq
