// The studio page's address: the "studioURL" setting (the maker's page when
// empty) with "?v=<seconds>" against caches and, inside a session, the
// fragment "#r=<room>&k=<key>". Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tq::app {

// The maker's studio page; the server host is a build setting.
std::string defaultStudioAddress();

std::string pageAddress(const std::string& studioURL, const std::string& room, const std::string& key,
                        int64_t nowSeconds, bool inSession);

}  // namespace tq::app
