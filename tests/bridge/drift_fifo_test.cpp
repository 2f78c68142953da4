// The drift FIFO: overflow, lock, resync, underrun and what reset keeps.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/drift_fifo.h"

namespace {

class FifoTest : public ::testing::Test {
protected:
    // Pushes n frames whose samples carry their frame number.
    void push(int n, double now = 1.0) {
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i) x[i] = static_cast<float>(pushed + i);
        fifo.push(x.data(), x.data(), n, now);
        pushed += n;
    }
    void pull(int n = 512, double ratio = 1, double rate = 48000, double now = 1.0) {
        l.assign(n, 1.0f);
        r.assign(n, 1.0f);
        fifo.pull(l.data(), r.data(), n, ratio, rate, now);
    }
    bool silent() const {
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i] != 0 || r[i] != 0) return false;
        return true;
    }

    tq::DriftFifo fifo;
    int pushed = 0;
    std::vector<float> l, r;
};

TEST_F(FifoTest, OverflowKeepsWhatFitsAndStillStampsTime) {
    std::vector<float> x(40000, 0.5f);
    fifo.push(x.data(), x.data(), 40000, 1.0);
    EXPECT_EQ(fifo.writePos.load(), 32760u);
    EXPECT_EQ(fifo.overflows.load(), 1);
    const uint32_t seq = fifo.seq.load();
    fifo.push(x.data(), x.data(), 10, 2.0);  // full: nothing stored, one more overflow
    EXPECT_EQ(fifo.writePos.load(), 32760u);
    EXPECT_EQ(fifo.overflows.load(), 2);
    // The producer's time stamp still moved.
    EXPECT_EQ(fifo.anchorTime.load(), 2.0);
    EXPECT_EQ(fifo.anchorFrame.load(), 32760u);
    EXPECT_EQ(fifo.seq.load(), seq + 2);
}

TEST_F(FifoTest, EmptyPullChangesNothing) {
    push(2000);
    float a = 3, b = 3;
    fifo.pull(&a, &b, 0, 1, 48000, 1);
    EXPECT_EQ(a, 3);
    EXPECT_FALSE(fifo.locked);
}

TEST_F(FifoTest, LocksOnce1126FramesAreThere) {
    push(512);
    push(512);
    pull();
    EXPECT_TRUE(silent());
    EXPECT_FALSE(fifo.locked);
    push(101);  // 1125
    pull();
    EXPECT_FALSE(fifo.locked);
    push(1);  // 1126 = need + 2
    pull();
    ASSERT_TRUE(fifo.locked);
    EXPECT_DOUBLE_EQ(fifo.target, 612);
    EXPECT_EQ(l[0], 1);  // x1 of the first frame: frame 0 + 1
    EXPECT_EQ(fifo.readPos.load(), 512u);
}

// One tracking pull after a lock: the producer's position is its latest push plus
// the credit for the age of that push (capped at one and a half of its blocks,
// none for a push stamped in the future), and the controller's settling step
// moves the fill and the correction from there. Also when every read of the
// sequence counter finds the producer in the middle of an update.
TEST_F(FifoTest, TrackingCreditsTheProducerForTheAgeOfItsLatestPush) {
    const struct {
        double ratio, age;
        bool midUpdate;
    } cases[] = {
        {1, 0.005, false},  // credit = age
        {1, -0.01, false},  // none
        {2, 0.004, false},  // credit = age, at 96000 source frames a second
        {2, 0.5, false},    // capped: 1.5 * 512 / 96000
        {1, 0.005, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << ", age " << c.age << ", mid-update " << c.midUpdate);
        tq::DriftFifo f;
        std::vector<float> l(512), r(512), x(512, 0.5f);
        for (int i = 0; i < 4; ++i) f.push(x.data(), x.data(), 512, 1.0);
        f.pull(l.data(), r.data(), 512, c.ratio, 48000, 1.0);
        ASSERT_TRUE(f.locked);
        f.push(x.data(), x.data(), 512, 2.0);  // anchor: frame 2048 at 2.0 s
        if (c.midUpdate) f.seq.fetch_add(1);   // preempted between its two increments

        const double srcRate = c.ratio * 48000, dt = 512 / 48000.0;
        const double credit = c.age < 0 ? 0.0 : std::min(c.age, 1.5 * 512 / srcRate);
        const double start = static_cast<double>(f.readPos.load()) + f.frac;
        const double measured = 2048 + credit * srcRate - (start + 2);
        const double target = 512 * c.ratio + 0.002 * srcRate + 4;
        const double fill = target + dt / 0.1 * (measured - target);
        const double e = (fill - target) / srcRate;
        const double correction = 1.5 * e + 0.5 * (e * dt);
        ASSERT_LT(std::abs(correction), 0.002);  // the case stays inside the clamp

        f.pull(l.data(), r.data(), 512, c.ratio, 48000, 2.0 + c.age);
        ASSERT_TRUE(f.locked);
        EXPECT_EQ(f.resyncs.load(), 0);
        EXPECT_NEAR(f.fill, fill, 1e-9);
        EXPECT_NEAR(f.correction, correction, 1e-12);
        // The block was rendered with that correction.
        EXPECT_NEAR(static_cast<double>(f.readPos.load()) + f.frac, start + 512 * c.ratio * (1 + correction), 1e-9);
    }
}

TEST_F(FifoTest, LaggingConsumerJumpsOnceKeepingItsCorrection) {
    push(2048);
    push(2048);
    pull();
    ASSERT_TRUE(fifo.locked);
    fifo.correction = 0.001;
    const double need = fifo.target + 2048;
    for (int i = 0; i < 8; ++i) push(2048);
    ASSERT_GT(fifo.writePos.load() - fifo.readPos.load() - 2.0, std::max(4800.0, 4 * need) + need);
    pull();
    EXPECT_EQ(fifo.resyncs.load(), 1);
    EXPECT_EQ(fifo.correction, 0.001);
    pull();
    EXPECT_EQ(fifo.resyncs.load(), 1);
}

TEST_F(FifoTest, AfterAnUnderrunWaitsForNeedNewFrames) {
    push(1200);
    push(1200);
    pull();
    ASSERT_TRUE(fifo.locked);
    pull(2000);  // more than is there
    EXPECT_EQ(fifo.underruns.load(), 1);
    EXPECT_FALSE(fifo.locked);
    EXPECT_EQ(l[1999], 0);
    const uint64_t stopped = fifo.readPos.load();
    // need = 2000 + 96 + 4 + 1200; fewer than that beyond the old position keeps it silent.
    while (fifo.writePos.load() + 600 < stopped + 2 + 3300) push(600);
    pull();
    EXPECT_TRUE(silent());
    push(600);
    pull();
    EXPECT_TRUE(fifo.locked);
    EXPECT_FALSE(silent());
    EXPECT_GT(l[0], static_cast<float>(stopped));  // nothing is played twice
}

TEST_F(FifoTest, ResetKeepsTheCounters) {
    push(2048);
    push(2048);
    pull();
    pull(40000);  // an underrun
    std::vector<float> x(40000);
    fifo.push(x.data(), x.data(), 40000, 1);  // an overflow
    fifo.reset();
    EXPECT_EQ(fifo.overflows.load(), 1);
    EXPECT_EQ(fifo.underruns.load(), 1);
    EXPECT_EQ(fifo.writePos.load(), 0u);
    EXPECT_EQ(fifo.readPos.load(), 0u);
    EXPECT_FALSE(fifo.locked);
}

}  // namespace
