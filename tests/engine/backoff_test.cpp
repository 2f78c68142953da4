#include "engine/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tq::engine::Backoff;

// Each step: a connection comes up at `up` (negative: it never did), then the
// attempt fails at `down`; the delay asked for then.
struct Step {
    double up, down, delay;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

TEST(Backoff, DelaysFollowFailuresAndStableConnections) {
    const Case cases[] = {
        {"refused attempts double up to the cap",
         {{-1, 0, 0.5}, {-1, 1, 1}, {-1, 2, 2}, {-1, 4, 4}, {-1, 8, 8}, {-1, 16, 16}, {-1, 32, 30}, {-1, 62, 30}}},
        {"a connection that stayed up 10 s starts again from the first delay",
         {{-1, 0, 0.5}, {-1, 1, 1}, {2, 12, 0.5}, {-1, 13, 1}}},
        {"a connection that drops at once keeps the delay growing",
         {{-1, 0, 0.5}, {1, 2, 1}, {3, 4, 2}, {5, 14.9, 4}}},
    };
    for (const Case& c : cases) {
        Backoff b;
        for (const Step& s : c.steps) {
            if (s.up >= 0) b.connected(s.up);
            EXPECT_DOUBLE_EQ(b.failed(s.down), s.delay) << c.what << " at " << s.down;
        }
    }
}

}  // namespace
