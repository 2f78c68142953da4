// Pieces while the page changes session: from "open" or "home" until the new
// page announces itself, pieces the old page still posts are refused without
// acknowledgement; a file belongs to the session it was opened in; and no
// acknowledgement crosses from one session's page to the next.
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/base64.h"
#include "app/message.h"
#include "core_support.h"

namespace tq {
namespace {

struct SessionChange : ::testing::Test {
    void SetUp() override {
        app.start();
        post(R"({"t":"saveSessions","sessions":[{"id":"A","title":"A","folder":"A"},{"id":"B","title":"B","folder":"B"}]})");
    }
    void post(const std::string& line) { app.didReceiveScriptMessage(*app::JsonMessage::parse(line)); }
    // A piece of guest 1's WAV take "Toma 1" (the same file key in every session).
    void piece(const std::string& bytes, size_t off, const std::string& seq) {
        std::string b64;
        app::base64::encode(bytes.data(), bytes.size(), b64);
        post(app::Json{{"t", "chunk"}, {"gid", "g1"}, {"take", "Toma 1"}, {"kind", "wav"}, {"ext", "wav"},
                       {"name", "Ana"}, {"b64", b64}, {"off", off}, {"seq", seq}}
                 .dump());
    }
    std::string payload(const std::string& folder) const {
        const std::string file = test::readFile(parts.dir / ("root/" + folder + "/Ana - Toma 1.wav"));
        return file.size() >= 44 ? file.substr(44) : "(no file)";
    }
    std::vector<std::string> acked() {
        app.receiver.flushAcks();
        std::vector<std::string> out;
        const std::string head = "window.tqAck&&tqAck(";
        for (const auto& s : parts.page.scripts)
            if (s.rfind(head, 0) == 0)
                for (const auto& a : app::Json::parse(s.substr(head.size(), s.size() - head.size() - 1)))
                    out.push_back(a["seq"]);
        return out;
    }

    test::DelegateParts<> parts;
    app::AppDelegate app{parts.platform(), parts.rings()};
};

TEST_F(SessionChange, PiecesOfTheOldPageAreRefusedUntilTheNewOneAnnouncesItself) {
    post(R"({"t":"open","id":"A"})");
    post(R"({"t":"ready"})");
    piece("a1", 0, "a1");
    EXPECT_EQ(acked(), (std::vector<std::string>{"a1"}));
    piece("a2", 2, "a2");  // written in A, its acknowledgement not yet sent

    post(R"({"t":"home"})");
    piece("late", 2, "late home");  // the session's page, still posting
    post(R"({"t":"getSessions"})");
    piece("h1", 0, "h1");  // the home screen's own: the fallback folder, not A's open file
    // a2 is on disk, but its page is gone: the guest sends it again to A.
    EXPECT_EQ(acked(), (std::vector<std::string>{"a1", "h1"}));

    post(R"({"t":"open","id":"B"})");
    piece("late", 2, "late open");
    post(R"({"t":"ready"})");
    piece("b1", 0, "b1");

    EXPECT_EQ(payload("A"), "a1a2");
    EXPECT_EQ(payload("Sin programar"), "h1");
    EXPECT_EQ(payload("B"), "b1");
    EXPECT_EQ(acked(), (std::vector<std::string>{"a1", "h1", "b1"}));
}

}  // namespace
}  // namespace tq
