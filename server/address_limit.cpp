/*
 * Finds the address a connection counts against and keeps the number of open ones for each. The
 * result of clientAddress is the key; every successful take needs one give with the same key.
 * Entries that reach zero are erased, so the map does not grow with past clients.
 */
#include "server/address_limit.h"

#include <algorithm>

namespace tq::server {

namespace {

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::string clientAddress(const std::string& peer, const char* forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    if (forwardedFor == nullptr ||
        std::find(trustedProxies.begin(), trustedProxies.end(), peer) == trustedProxies.end())
        return peer;
    const std::string header = forwardedFor;
    const auto comma = header.rfind(',');
    const std::string last = trimmed(comma == std::string::npos ? header : header.substr(comma + 1));
    // A header that is empty or ends in a comma names nobody, so the proxy's own address counts.
    return last.empty() ? peer : last;
}

bool AddressLimit::take(const std::string& address) {
    std::size_t& n = counts[address];
    if (n >= limit) {
        // The lookup above has just created this entry; with a limit of 0 it would otherwise stay
        // for each refused address.
        if (n == 0) counts.erase(address);
        return false;
    }
    ++n;
    return true;
}

void AddressLimit::give(const std::string& address) {
    const auto it = counts.find(address);
    if (it == counts.end()) return;
    if (--it->second == 0) counts.erase(it);
}

std::size_t AddressLimit::count(const std::string& address) const {
    const auto it = counts.find(address);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace tq::server
