// Comparing dot-separated version texts ("0.10", "0.10.1"): parts compare as
// integers from the left, a missing part counting 0. Pure; any thread.
#pragma once

#include <string_view>

namespace tq::app {

// Negative when a < b, 0 when equal, positive when a > b. A part reads its
// leading decimal digits (none reads 0).
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tq::app
