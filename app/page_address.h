// The studio page's address: the "studioURL" setting (the maker's page when
// empty) with "?v=<seconds>" against caches and, when both room and key are
// set, the fragment "#r=<room>&k=<key>", each escaped so that only unreserved
// characters stay as they are ("&", "#", "=", blanks and non-ASCII become
// %XX). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tq::app {

// The maker's studio page; the server host is a build setting.
std::string defaultStudioAddress();

std::string pageAddress(const std::string& studioURL, const std::string& room, const std::string& key,
                        int64_t nowSeconds);

}  // namespace tq::app
