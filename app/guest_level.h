// A guest's voice level for the studio page: the peak of the last 50 ms
// written into its ring, 0 once the writer has been quiet for half a second
// (a guest gone leaves its last block in the ring). Reads the ring like any
// reader, never writes it. Main thread, never on an audio thread.
#pragma once

#include "call/shared.h"

namespace tq::app {

inline constexpr double kLevelWindowSeconds = 0.05;
inline constexpr double kLevelQuietSeconds = 0.5;

// 0..1 (samples beyond full scale count as 1); 0 for a null ring.
double guestLevel(const call::Shared* ring, double now);

}  // namespace tq::app
