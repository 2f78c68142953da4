// The real call: engine::CallEngine (webrtcbin media, the studio's decisions,
// the signaling client) behind app/call.h. Linked into tq-call only, so the
// core and its tests never load GStreamer; nothing is started before start().
#pragma once

#include <memory>

#include "app/call.h"

namespace tq::app {

std::unique_ptr<Call> makeEngineCall(const CallSetup& setup);

}  // namespace tq::app
