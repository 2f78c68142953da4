// Fuzz target: tq-studio-server's signaling. Each input line is one event for
// one of six connections (its first byte picks the connection and whether it
// opens, drops, waits a minute or sends the rest of the line as a text
// frame); every line is also parsed on its own. A parsed message must keep the
// protocol's limits; everything the core sends must be a JSON object with a
// "t", to a connection that is open; a token the server made must never reach
// a studio; a connection is closed at most once. Ids are not reused while open,
// as the transport never does.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/limits.h"
#include "server/message.h"
#include "server/secrets.h"
#include "server/signaling.h"
#include "server/text_rules.h"
#include "scratch.h"

using namespace tq::server;

namespace {

class FuzzClock final : public Clock {
public:
    double now() const override { return t; }
    int64_t unixNow() const override { return 1765990000 + static_cast<int64_t>(t); }
    double t = 0;
};

class Checked final : public Outbox {
public:
    void send(ConnId to, const std::string& text) override {
        const auto j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object() || !j.contains("t") || !j["t"].is_string()) tq::fuzz::fail("sent a non-message: " + text);
        if (text.size() > kMaxMessageBytes + 1024) tq::fuzz::fail("sent more than a frame's worth");
        // A token the input presented itself is no secret of the server's.
        if (j["t"] == "welcome" && j["role"] == "guest" && !presented.count(j["token"].get<std::string>()))
            tokens.insert(j["token"].get<std::string>());
        if (j["t"] == "welcome" && j["role"] == "studio") studios.insert(to);
        if (studios.count(to))
            for (const std::string& token : tokens)
                if (text.find(token) != std::string::npos) tq::fuzz::fail("a token reached the studio: " + text);
        if (!live.count(to)) tq::fuzz::fail("sent to a connection that is not open");
    }
    void close(ConnId who, int) override {
        if (!live.erase(who)) tq::fuzz::fail("closed one that is not open");
    }
    std::set<std::string> tokens, presented;
    std::set<ConnId> studios, live;
};

void checkParsed(std::string_view line) {
    const Parsed p = parseMessage(line);
    if (p.message.has_value() == (p.error != Error::none)) tq::fuzz::fail("a message and an error, or neither");
    if (!p.message) return;
    const Incoming& m = *p.message;
    if ((m.kind == Kind::studio || m.kind == Kind::join) && !isValidRoom(m.room)) tq::fuzz::fail("bad room passed");
    if (m.kind == Kind::studio && !isValidKey(m.key)) tq::fuzz::fail("bad key passed");
    if (m.sdp.size() > kSdpMax || m.candidate.size() > kCandidateMax) tq::fuzz::fail("over a size limit");
    if ((m.kind == Kind::offer || m.kind == Kind::remove) && (m.slot < 1 || m.slot > kSlots)) tq::fuzz::fail("slot");
    if (m.mline && (*m.mline < 0 || *m.mline > kMaxMline)) tq::fuzz::fail("mline");
    const bool named = m.kind == Kind::join || m.kind == Kind::name;
    if (named && (m.name != cleanName(m.name) || m.name.size() > kNameMax * 4)) tq::fuzz::fail("name not clean: " + m.name);
    if (m.take && *m.take != cleanTake(*m.take)) tq::fuzz::fail("take not clean");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = sodiumReady();
    if (!ready) tq::fuzz::fail("libsodium");
    FuzzClock clock;
    Checked out;
    Signaling core(out, clock, SignalingConfig{{{"stun:s"}, {"turn:t"}, "secret", 60}, 3});
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const auto op = static_cast<uint8_t>(line[0]);
        const ConnId id = 1 + op % 6;
        const std::string_view rest = line.substr(1);
        checkParsed(rest);
        switch (op / 6 % 8) {
        case 0:
            if (out.live.insert(id).second) {
                out.studios.erase(id);
                core.opened(id);
            }
            break;
        case 1:
            out.live.erase(id);
            core.closed(id);
            break;
        case 2:
            clock.t += 61;
            core.tick();
            break;
        case 3: core.receivedBinary(id); break;
        default:
            if (const Parsed p = parseMessage(rest); p.message && p.message->token) out.presented.insert(*p.message->token);
            core.received(id, rest);
        }
    }
    return 0;
}
