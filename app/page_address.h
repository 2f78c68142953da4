// The studio page's address: the "studioURL" setting (the maker's page when
// empty) with "?v=<seconds>" against caches ("&v=" when the setting already
// has a query) and, when both room and key are set, the fragment
// "#r=<room>&k=<key>" in place of any fragment of the setting's own, each
// escaped so that only unreserved characters stay as they are ("&", "#", "=",
// blanks and non-ASCII become %XX). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tq::app {

// The studio page TQ Call bundles, served by the window shell (app/gtk/studio_scheme.h).
inline constexpr const char* kBundledStudioAddress = "tq-studio://studio/call/studio";

// The maker's studio page when the build names its server host, else the bundled one.
std::string defaultStudioAddress();

std::string pageAddress(const std::string& studioURL, const std::string& room, const std::string& key,
                        int64_t nowSeconds);

}  // namespace tq::app
