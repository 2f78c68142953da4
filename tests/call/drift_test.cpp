// The drift controller's step and its coefficient table, shared by the ring
// reader and the drift FIFO: settling gains for the first 3 s after a lock
// (tau 0.1 s, kp 1.5, ki 0.5), steady ones from then on (0.5 s, 0.4, 0.04).
#include <gtest/gtest.h>

#include <algorithm>

#include "call/drift.h"

namespace {

TEST(DriftTrack, StepFollowsTheCoefficientTableAndItsLimits) {
    constexpr double kRate = 48000, kTarget = 600;
    const struct {
        double elapsed, dt;  // before the step, and the block's length
        double fill, measured, integral;
        double tau, kp, ki;  // the row that must apply
    } cases[] = {
        {0, 0.01, 600, 900, 0.001, 0.1, 1.5, 0.5},          // settling
        {2.49, 0.005, 600, 900, 0.001, 0.1, 1.5, 0.5},      // 2.495 s: still settling
        {2.75, 0.25, 600, 900, 0.001, 0.5, 0.4, 0.04},      // exactly 3 s: steady
        {10, 0.01, 600, 900, -0.001, 0.5, 0.4, 0.04},       // steady
        {10, 1, 600, 630, 0.001, 0.5, 0.4, 0.04},           // a block longer than tau takes the measurement whole
        {0, 0.2, 580, 900, 0.001, 0.1, 1.5, 0.5},           // the same while settling
        {0, 0.01, 600, 6000, 0.0499, 0.1, 1.5, 0.5},        // integral and correction at their upper limits
        {10, 0.01, 600, -60000, -0.0499, 0.5, 0.4, 0.04},   // and at their lower ones
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "elapsed " << c.elapsed << " + " << c.dt << ", measured " << c.measured);
        double fill = c.fill, integral = c.integral, correction = 0, elapsed = c.elapsed;
        tq::drift::Track{fill, integral, correction, elapsed}.step(c.measured, kTarget, kRate, c.dt);

        const double expectFill = c.fill + std::min(c.dt / c.tau, 1.0) * (c.measured - c.fill);
        const double e = (expectFill - kTarget) / kRate;
        const double expectIntegral = std::clamp(c.integral + e * c.dt, -0.05, 0.05);
        const double expectCorrection = std::clamp(c.kp * e + c.ki * expectIntegral, -0.002, 0.002);
        EXPECT_EQ(elapsed, c.elapsed + c.dt);
        EXPECT_NEAR(fill, expectFill, 1e-9);
        EXPECT_NEAR(integral, expectIntegral, 1e-15);
        EXPECT_NEAR(correction, expectCorrection, 1e-15);
    }
}

}  // namespace
