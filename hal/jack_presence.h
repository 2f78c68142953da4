// Whether a JACK server can be reached at all, told without asking libjack:
// every failed jack_client_open makes libjack print several lines, and a DAW's
// log must not fill with them while no server runs.
//
// A server is reachable only through its socket: jackd2's lies in /dev/shm,
// named after the server (JACK_DEFAULT_SERVER, else "default") and the user id
// (left out under JACK_PROMISCUOUS_SERVER);
// PipeWire's JACK layer talks to PipeWire's own socket (PIPEWIRE_REMOTE, else
// "pipewire-0", in PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR).
//
// Control threads only (reads the environment and stats files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq::hal {

// The socket paths a server of this process's environment would listen on.
std::vector<std::string> jackSocketPaths();

// 0 when none of those sockets exists; otherwise a value that changes when one
// of them is created anew (a server started or restarted).
uint64_t jackServerMark();

}  // namespace tq::hal
