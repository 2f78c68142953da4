// Reconnect delays for the signaling connection: doubling from `first` up to
// `max`, back to `first` once a connection has stayed up for `stable` seconds.
// The caller passes the monotonic time, so tests drive it with any clock.
#pragma once

namespace tq::engine {

class Backoff {
public:
    explicit Backoff(double first = 0.5, double max = 30, double stable = 10)
        : first(first), max(max), stable(stable), delay(first) {}

    // A connection came up at `now`.
    void connected(double now) {
        upSince = now;
        up = true;
    }
    // A connection attempt failed, or the connection dropped, at `now`: the
    // seconds to wait before the next attempt.
    double failed(double now) {
        if (up && now - upSince >= stable) delay = first;
        up = false;
        const double d = delay;
        delay = delay * 2 > max ? max : delay * 2;
        return d;
    }

private:
    double first, max, stable;
    double delay;
    double upSince = 0;
    bool up = false;
};

}  // namespace tq::engine
