/*
 * Runs a call on the engine's media and studio with the caller in place of the signaling server.
 * start() brings the media up, then gives the studio a sender that hands messages for slots 1 to 4
 * to the callback. Replies and presence go back through fromGuest, stamped with the current time.
 */
#include "guests_call.h"

#include "call/clock.h"

namespace tq::test {

namespace {

engine::Rings ringsOf(const app::CallSetup& setup) {
    engine::Rings r;
    // Slots count from 1, so element 0 is left alone.
    for (int g = 1; g <= 4; ++g) r.guest[g] = setup.guests[g];
    r.studio = setup.studio;
    return r;
}

}  // namespace

GuestsCall::GuestsCall(const app::CallSetup& setup, ToGuest to)
    : toGuest(std::move(to)), media(ringsOf(setup), setup.log), studio(media, *setup.pieces, setup.log) {
    media.setLocalAddresses({"127.0.0.1"});  // loopback only, as in the tests' own network
    media.setEvents(&studio);
    media.onPicture(setup.pictures);
}

bool GuestsCall::start(const std::string&, const std::string&, const std::string&) {
    if (!media.start()) return false;
    studio.signalingUp([this](const std::string& text) {
        // With exceptions off, text that isn't JSON gives a non-object, so `to` becomes 0 and the
        // message is dropped.
        const nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
        const int to = m.is_object() ? m.value("to", 0) : 0;
        if (to >= 1 && to <= 4) toGuest(to, m);
        return true;
    });
    return true;
}

app::Json GuestsCall::guests() const {
    app::Json list = app::Json::array();
    for (int g = 1; g <= 4; ++g)
        if (studio.roster().at(g).present)
            list.push_back({{"g", g}, {"name", studio.roster().at(g).name}, {"state", "connected"}, {"level", 0}});
    return list;
}

void GuestsCall::fromGuest(const nlohmann::json& m) { studio.fromServer(m.dump(), call::monotonicSeconds()); }

void GuestsCall::presence(int slot, const char* state) {
    // The slot ends the gid, so each guest's differs.
    fromGuest({{"t", "guest"}, {"slot", slot}, {"gid", "7c1e00ff7c1e00f" + std::to_string(slot)},
               {"name", "Guest " + std::to_string(slot)}, {"state", state}});
}

}  // namespace tq::test
