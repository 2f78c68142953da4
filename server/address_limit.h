// Connections per client address, refused at the WebSocket upgrade (HTTP 429)
// beyond the configured number. Behind a reverse proxy every connection comes
// from the proxy, so for a peer listed as a trusted proxy the client is the
// last address of its X-Forwarded-For (the one that proxy appended); anyone
// else's header is ignored, so it cannot buy a fresh allowance.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tq::server {

// The address a connection counts against.
std::string clientAddress(const std::string& peer, const char* forwardedFor,
                          const std::vector<std::string>& trustedProxies);

class AddressLimit {
public:
    explicit AddressLimit(std::size_t perAddress) : limit(perAddress) {}
    // True (and counted) while `address` has fewer than the limit.
    bool take(const std::string& address);
    void give(const std::string& address);
    std::size_t count(const std::string& address) const;

private:
    std::size_t limit;
    std::unordered_map<std::string, std::size_t> counts;
};

}  // namespace tq::server
