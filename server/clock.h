// The two clocks the signaling core reads: a monotonic one (seconds) for every
// time-out, and the wall clock (Unix seconds) only for TURN credential expiry.
// Tests inject their own.
#pragma once

#include <cstdint>

namespace tq::server {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual int64_t unixNow() const = 0;
};

// GLib's monotonic and real-time clocks.
class SystemClock final : public Clock {
public:
    double now() const override;
    int64_t unixNow() const override;
};

}  // namespace tq::server
