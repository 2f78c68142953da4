// The server's settings: an INI file (group [server]) read first, then flags
// of the same names ("--port 8443" or "--port=8443") over it; "--config FILE"
// names the file. Keys:
//   listen, port                  where to listen (default 0.0.0.0, 8443)
//   tls-certificate, tls-key      PEM files; both or neither (plain HTTP behind a proxy)
//   base                          public base address, e.g. https://studio.example
//                                 (default: the address each request came to)
//   stun, turn                    comma-separated URLs for the participants' ICE servers
//   turn-secret                   coturn's static-auth-secret; turn-ttl seconds (86400)
//   static, studio, releases      folders: static files (/), studio page (/call/studio), packages
//   max-rooms (10000), max-per-address (64)
//   trusted-proxies               comma-separated peer addresses whose X-Forwarded-For counts
//   threads                       connection loops (16), each with its share of the sockets
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "server/ice_servers.h"

namespace tq::server {

struct Config {
    std::string listen = "0.0.0.0";
    int port = 8443;
    std::string tlsCertificate, tlsKey;
    std::string base;
    IceConfig ice;
    std::string staticRoot, studioRoot, releasesRoot;
    std::size_t maxRooms = 10000;
    std::size_t maxPerAddress = 64;
    std::vector<std::string> trustedProxies;
    // A loop's cost is per socket on each of its wake-ups, whatever the
    // cores: 16 keep about 300 sockets each at 5000 connections, for about
    // 180 KiB each (thread and heap arena).
    std::size_t threads = 16;
};

// Settings from `argv` (and the file it names) over `defaults`; none and a
// message in `error` for an unknown key, a bad value or an unreadable file.
std::optional<Config> loadConfig(int argc, const char* const* argv, const Config& defaults, std::string& error);

}  // namespace tq::server
