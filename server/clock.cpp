/*
 * Converts GLib's microsecond counts to seconds, fractional for now and whole for unixNow.
 */
#include "server/clock.h"

#include <glib.h>

namespace tq::server {

double SystemClock::now() const { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

int64_t SystemClock::unixNow() const { return g_get_real_time() / 1000000; }

}  // namespace tq::server
