// The server's ICE entries (RTCPeerConnection's iceServers) as webrtcbin
// takes them: one "stun://host:port" and any number of
// "turn(s)://user:credential@host:port?transport=…", user and credential
// percent-encoded (a coturn user name holds a colon). Entries in another
// scheme, or TURN without credentials, are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/signal.h"

namespace tq::engine {

struct IceUris {
    std::string stun;               // empty: none
    std::vector<std::string> turn;
};

IceUris iceUris(const std::vector<IceServer>& servers);

// The signaling address for a studio page address: cut before "/call/studio",
// then "/call/ws", https -> wss and http -> ws. Empty when the address is not
// an http(s) address of a studio page.
std::string signalingAddress(std::string_view pageAddress);

}  // namespace tq::engine
