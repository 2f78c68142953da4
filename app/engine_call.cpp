/*
 * Adapts the engine to the app's Call interface. Construction hands the setup's rings, piece sink,
 * log and callbacks to the engine; after that start(), record() and guests() forward to it or read
 * from it. Guests are numbered from 1 to kSlots, so index 0 of the ring arrays is not touched
 * here. guests() builds a fresh JSON list at each call, leaving out slots where nobody is present.
 */
#include "app/engine_call.h"

#include "app/guest_level.h"
#include "call/clock.h"
#include "engine/call_engine.h"

namespace tq::app {

namespace {

class EngineCall final : public Call {
public:
    // setup.pieces is dereferenced here, so it must point to a sink before the call is made.
    explicit EngineCall(const CallSetup& setup) : setup(setup), engine(rings(setup), *setup.pieces, setup.log) {
        engine.studio().onProgress(setup.progress);
        engine.media().onPicture(setup.pictures);
    }

    bool start(const std::string& studioAddress, const std::string& room, const std::string& key) override {
        return engine.start(studioAddress, room, key);
    }

    void record(bool on, const std::string& take) override { engine.studio().record(on, take); }

    Json guests() const override {
        Json list = Json::array();
        // Read once, so that the levels in one list are all taken against the same moment.
        const double now = call::monotonicSeconds();
        for (int g = 1; g <= engine::kSlots; ++g) {
            const engine::Roster::Slot& s = engine.studio().roster().at(g);
            if (!s.present) continue;
            const bool open = engine.media().channelOpen(g);
            // Without a peer the channel does not matter: the guest is "waiting" even if
            // channelOpen() says otherwise.
            const char* state = s.peer == engine::Roster::PeerState::none ? "waiting"
                                : open                                     ? "connected"
                                                                           : "connecting";
            list.push_back({{"g", g}, {"name", s.name}, {"state", state}, {"level", guestLevel(setup.guests[g], now)}});
        }
        return list;
    }

private:
    static engine::Rings rings(const CallSetup& setup) {
        engine::Rings r;
        for (int g = 1; g <= engine::kSlots; ++g) r.guest[g] = setup.guests[g];
        r.studio = setup.studio;
        return r;
    }

    CallSetup setup;
    mutable engine::CallEngine engine;  // its accessors are not const; reading them changes nothing
};

}  // namespace

std::unique_ptr<Call> makeEngineCall(const CallSetup& setup) { return std::make_unique<EngineCall>(setup); }

}  // namespace tq::app
