/*
 * Wires media, studio and signaling together and starts the media before the signaling, stopping
 * at the first step that fails.
 */
#include "engine/call_engine.h"

#include "call/clock.h"
#include "engine/ice_uris.h"

namespace tq::engine {

CallEngine::CallEngine(Rings rings, PieceSink& sink, LogFn log)
    : log(log), peers(rings, log), calls(peers, sink, log) {
    // Set here because calls is built from peers, so peers cannot take it in its constructor.
    peers.setEvents(&calls);
}

CallEngine::~CallEngine() {
    // Goes first, because the tick holds a raw pointer to calls.
    if (ticker) g_source_remove(ticker);
    client.reset();
}

bool CallEngine::start(const std::string& pageAddress, const std::string& room, const std::string& key) {
    const std::string address = signalingAddress(pageAddress);
    if (address.empty()) {
        log("llamada: la dirección de la página no lleva a un servicio de llamadas: " + pageAddress);
        return false;
    }
    if (!peers.start()) return false;
    client = std::make_unique<SignalingClient>(calls, address, room, key, log);
    if (!client->start()) return false;
    ticker = g_timeout_add_seconds(1, [](gpointer p) -> gboolean {
        static_cast<Studio*>(p)->tick(call::monotonicSeconds());
        return G_SOURCE_CONTINUE;
    }, &calls);
    return true;
}

}  // namespace tq::engine
