// TQ Call's call with the engine's own media and decisions (GstPeers and
// Studio, as the real call holds them) whose signaling service is the caller:
// offers and candidates for a guest go to `toGuest`, and what the guests
// answer comes back through fromGuest. For the window's video test (guests in
// the same process) and benchmark (guests in a process of their own).
// Main thread.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "app/call.h"
#include "engine/media/gst_peers.h"
#include "engine/studio.h"

namespace tq::test {

class GuestsCall final : public app::Call {
public:
    using ToGuest = std::function<void(int slot, const nlohmann::json& message)>;

    GuestsCall(const app::CallSetup& setup, ToGuest toGuest);

    bool start(const std::string& studio, const std::string& room, const std::string& key) override;
    void record(bool, const std::string&) override {}
    // Every present guest, "connected".
    app::Json guests() const override;

    // A message of the service's: "guest" presence, or a guest's "answer"
    // and "ice" (with "from").
    void fromGuest(const nlohmann::json& message);
    // Presence of guest `slot` ("joined" or "left"), named "Guest <slot>".
    void presence(int slot, const char* state);

private:
    ToGuest toGuest;
    engine::GstPeers media;
    engine::Studio studio;
};

}  // namespace tq::test
