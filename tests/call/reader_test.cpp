// The drift-compensating reader: lock, stale rings, generation changes, resync,
// underrun, each frame played once and only the current stream's, the two-clock
// behaviour, and rings whose header is hostile.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "call/reader.h"
#include "call/writer.h"
#include "tests/call/two_clock.h"

using namespace tq::call;

namespace {

class ReaderTest : public ::testing::Test {
protected:
    // Writes `blocks` blocks of `n` frames, the sample value being the frame number.
    void feed(int blocks, int n = 480, double rate = 48000, double now = 10.0) {
        std::vector<float> l(n), r(n);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < n; ++i) l[i] = r[i] = static_cast<float>(ring->written.load() + i);
            writer.write(*ring, l.data(), r.data(), n, rate, now);
        }
    }
    void pull(int n = 512, double now = 10.0, double outRate = 48000) {
        out.assign(n, 1.0f);
        outR.assign(n, 1.0f);
        reader.pull(ring.get(), out.data(), outR.data(), n, outRate, now);
    }
    bool silent() const {
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != 0 || outR[i] != 0) return false;
        return true;
    }

    std::unique_ptr<Shared, tq::sim::RingDeleter> ring = tq::sim::makeRing();
    Writer writer;
    Reader reader;
    std::vector<float> out, outR;
};

TEST_F(ReaderTest, NothingToDoForEmptyRequests) {
    feed(4);
    float l = 7, r = 7;
    reader.pull(ring.get(), &l, &r, 0, 48000, 10);
    reader.pull(ring.get(), &l, &r, -3, 48000, 10);
    EXPECT_EQ(l, 7);
    EXPECT_EQ(reader.maxPull, 0);
    EXPECT_FALSE(reader.locked);
}

TEST_F(ReaderTest, SilenceWithoutAFreshWriter) {
    pull();  // never written
    EXPECT_TRUE(silent());
    EXPECT_FALSE(reader.locked);

    feed(4);
    pull(512, 10.0);
    ASSERT_TRUE(reader.locked);
    pull(512, 10.6);  // the latest block is 0.6 s old
    EXPECT_TRUE(silent());
    EXPECT_FALSE(reader.locked);

    reader.pull(nullptr, out.data(), outR.data(), 512, 48000, 10);
    EXPECT_TRUE(silent());
}

TEST_F(ReaderTest, FirstLockSits1094FramesBehindTheWriter) {
    feed(2);
    pull();  // 960 written: not enough to start
    EXPECT_TRUE(silent());
    EXPECT_FALSE(reader.locked);
    feed(1);  // 1440 written
    pull();
    ASSERT_TRUE(reader.locked);
    EXPECT_DOUBLE_EQ(reader.target, 612);
    // x1 of the first output frame is frame 1440 - 1094 + 1; the samples carry their frame numbers.
    EXPECT_EQ(out[0], 1440 - 1094 + 1);
    EXPECT_EQ(reader.readIndex, 1440u - 1094u + 512u);
    EXPECT_EQ(out[511], 1440 - 1094 + 1 + 511);
}

TEST_F(ReaderTest, ZeroRateCountsAs8000) {
    std::vector<float> x(480, 0.5f);
    writer.write(*ring, x.data(), x.data(), 480, 0, 10);
    writer.write(*ring, x.data(), x.data(), 480, 0, 10);
    pull(100);
    ASSERT_TRUE(reader.locked);  // need = 480 + 100/6 + 16 + 4 + 0.0 fits in 960
    EXPECT_NEAR(reader.target, 100 * 8000.0 / 48000 + 0.002 * 8000 + 4, 1e-9);
}

TEST_F(ReaderTest, GenerationChangeRelocks) {
    feed(3);
    pull();
    ASSERT_TRUE(reader.locked);
    feed(6, 480, 44100);  // a format change
    pull();
    EXPECT_TRUE(reader.locked);
    EXPECT_EQ(reader.seenGeneration, 2u);
    EXPECT_EQ(reader.resyncs, 0);
    // Re-anchored behind the new writer position, not where the old position was.
    EXPECT_GT(reader.readIndex, 1440u);
}

TEST_F(ReaderTest, LaggingReaderResyncsAndFarReaderRelocks) {
    feed(3);
    pull();
    ASSERT_TRUE(reader.locked);
    const double need = 480 + reader.target;
    feed(12);  // 5760 more frames: lag > max(4800, 4 need) + need
    pull();
    EXPECT_EQ(reader.resyncs, 1);
    EXPECT_TRUE(reader.locked);
    EXPECT_EQ(reader.readIndex, ring->written.load() - static_cast<uint64_t>(std::round(need)) - 2 + 512);

    feed(140);  // now 63489 or more behind: a silent relock, not a resync
    pull();
    EXPECT_EQ(reader.resyncs, 1);
    EXPECT_TRUE(reader.locked);
}

TEST_F(ReaderTest, UnderrunPlaysWhatThereIsThenRelocks) {
    feed(3);
    pull();
    ASSERT_TRUE(reader.locked);
    pull(4000);  // asks for more than is written
    EXPECT_EQ(reader.underruns, 1);
    EXPECT_FALSE(reader.locked);
    EXPECT_NE(out[0], 0);
    EXPECT_EQ(out[3999], 0);
    EXPECT_EQ(outR[3999], 0);
    feed(20);
    pull();
    EXPECT_TRUE(reader.locked);
    EXPECT_EQ(reader.underruns, 1);
}

TEST_F(ReaderTest, ControllerSteersWithinItsLimits) {
    feed(3);
    pull();
    ASSERT_TRUE(reader.locked);
    // A constant surplus of buffered audio: the correction pushes forward but never past 0.2 %.
    for (int i = 0; i < 400; ++i) {
        feed(1, 600);
        pull(512, 10.0 + i * 0.0001);
        ASSERT_LE(std::abs(reader.correction), 0.002);
        ASSERT_LE(std::abs(reader.integral), 0.05);
    }
    EXPECT_GT(reader.correction, 0);
}

TEST_F(ReaderTest, ResetKeepsOnlyTheCounters) {
    feed(3);
    pull();
    pull(4000);
    reader.reset();
    EXPECT_EQ(reader.underruns, 1);
    EXPECT_EQ(reader.readIndex, 0u);
    EXPECT_EQ(reader.maxPull, 0);
    EXPECT_FALSE(reader.locked);
}

// ---- each frame once, and only the current stream ---------------------------------

// 10 ms ticks from t = 10 s: `write` may write at each, then the reader pulls 480
// frames at the ring's rate. Returns every sample the reader gave, in order.
template <typename Write>
std::vector<float> play(Reader& reader, const Shared* ring, int ticks, Write write) {
    std::vector<float> played, l(480), r(480);
    for (int tick = 0; tick < ticks; ++tick) {
        const double now = 10.0 + tick * 0.01;
        if (write(tick, now)) {
            reader.pull(ring, l.data(), r.data(), 480, 48000, now);
            played.insert(played.end(), l.begin(), l.end());
        }
    }
    return played;
}

struct GapCase {
    const char* what;
    int stopTick, resumeTick;  // resumeTick < 0: the writer never comes back
};

const GapCase kGaps[] = {
    {"the writer stops", 50, -1},
    {"the writer misses 50 ms", 50, 55},
    {"the writer pauses 0.7 s", 50, 120},
};

// The samples carry their frame numbers and the interpolator is exact on a ramp,
// so a frame played twice shows as a sample that does not grow.
TEST_F(ReaderTest, EachFramePlaysAtMostOnce) {
    for (const GapCase& c : kGaps) {
        SCOPED_TRACE(c.what);
        ring = tq::sim::makeRing();
        writer = Writer{};
        reader = Reader{};
        const auto played = play(reader, ring.get(), 200, [&](int tick, double now) {
            if (tick < c.stopTick || (c.resumeTick >= 0 && tick >= c.resumeTick)) feed(1, 480, 48000, now);
            return true;
        });
        float last = 0;
        size_t sound = 0;
        for (float x : played) {
            if (x == 0) continue;
            ASSERT_GT(x, last) << "after " << sound << " samples of sound";
            last = x;
            ++sound;
        }
        EXPECT_GT(sound, 0u);
    }
}

struct StreamCase {
    const char* what;
    bool heardEarlier;  // the reader played the earlier stream
    int newStartTick;   // the earlier stream's last block was at tick 49
};

const StreamCase kStreams[] = {
    {"a reader that starts with the new stream", false, 100},
    {"a reader that played the earlier stream, stale by then", true, 100},
    {"a new writer that takes over at once", true, 50},
};

// The earlier stream is a rising ramp, the new one a falling ramp below zero:
// anything above zero once the new stream began is the earlier stream's audio.
TEST_F(ReaderTest, ANewStreamNeverStartsWithAnEarlierOne) {
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.what);
        ring = tq::sim::makeRing();
        writer = Writer{};
        reader = Reader{};
        Writer next;
        std::vector<float> l(480), r(480);
        size_t newFrom = 0;
        bool started = false;
        const auto played = play(reader, ring.get(), 200, [&](int tick, double now) {
            if (tick < 50) feed(1, 480, 48000, now);
            if (tick >= c.newStartTick) {
                for (int i = 0; i < 480; ++i) l[i] = r[i] = -1.0f - static_cast<float>(ring->written.load() + i);
                next.write(*ring, l.data(), r.data(), 480, 48000, now);
                if (!started) newFrom = static_cast<size_t>(tick - (c.heardEarlier ? 0 : c.newStartTick)) * 480;
                started = true;
            }
            return c.heardEarlier || started;
        });
        ASSERT_GT(played.size(), newFrom);
        size_t sound = 0;
        for (size_t i = newFrom; i < played.size(); ++i) {
            ASSERT_LE(played[i], 0.0f) << "sample " << i - newFrom << " of the new stream";
            sound += played[i] != 0;
        }
        EXPECT_GT(sound, 0u);
    }
}

// ---- two clocks ------------------------------------------------------------------

struct ClockCase {
    double ppm, outRate, jitter;
};

class TwoClocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(TwoClocks, NoUnderrunOrResyncOnceLockedAndTheRightPitch) {
    tq::sim::TwoClockConfig c;
    c.ppm = GetParam().ppm;
    c.outRate = GetParam().outRate;
    c.jitterSeconds = GetParam().jitter;
    c.seconds = 60;
    const auto r = tq::sim::runTwoClock(c);
    EXPECT_GE(r.lockTime, 0);
    EXPECT_LT(r.lockTime, 0.1);
    EXPECT_EQ(r.underruns, 0);
    EXPECT_EQ(r.resyncs, 0);
    EXPECT_GT(r.minMarginSeconds, 0);
    // The writer's 1000 Hz tone, as its clock really ran it.
    EXPECT_NEAR(r.toneHz, 1000 * (1 + c.ppm * 1e-6), 0.2);
}

// A stream that follows an earlier, louder one and then ends: none of the
// earlier one is heard, and the 3 s stream gives 3 s of sound, not a replayed tail.
TEST_P(TwoClocks, AStreamAfterAnotherPlaysOnlyItselfAndOnlyOnce) {
    tq::sim::TwoClockConfig c;
    c.ppm = GetParam().ppm;
    c.outRate = GetParam().outRate;
    c.jitterSeconds = GetParam().jitter;
    c.seconds = 5;
    c.earlierLevel = 0.9;
    c.writerSeconds = 3;
    const auto r = tq::sim::runTwoClock(c);
    EXPECT_LT(r.peak, 0.51);
    EXPECT_GT(r.soundSeconds, 2.9);
    EXPECT_LT(r.soundSeconds, 3.02);
}

INSTANTIATE_TEST_SUITE_P(Drift, TwoClocks,
                         ::testing::Values(ClockCase{0, 48000, 0.005}, ClockCase{1000, 48000, 0.005},
                                           ClockCase{-1000, 48000, 0.005}, ClockCase{1000, 44100, 0.005},
                                           ClockCase{-1000, 44100, 0.005}, ClockCase{-1000, 44100, 0.02}));

// ---- hostile headers ---------------------------------------------------------------

struct HostileCase {
    const char* what;
    void (*spoil)(Shared&);
};

const HostileCase kHostile[] = {
    {"infinite rate", [](Shared& s) { s.sampleRate.store(std::numeric_limits<double>::infinity()); }},
    {"huge rate", [](Shared& s) { s.sampleRate.store(1e300); }},
    {"NaN rate", [](Shared& s) { s.sampleRate.store(std::nan("")); }},
    {"negative rate", [](Shared& s) { s.sampleRate.store(-48000); }},
    {"negative block", [](Shared& s) { s.maxBlock.store(-5); }},
    {"huge block", [](Shared& s) { s.maxBlock.store(0x7fffffff); }},
    {"written backwards", [](Shared& s) { s.written.store(7); }},
    {"written jumps 2^63", [](Shared& s) { s.written.fetch_add(uint64_t(1) << 63); }},
    {"written at the top", [](Shared& s) { s.written.store(~uint64_t(0)); }},
    {"anchor in the far future", [](Shared& s) { s.anchorTime.store(1e300); }},
    {"anchor NaN", [](Shared& s) { s.anchorTime.store(std::nan("")); }},
    {"anchor frame huge", [](Shared& s) { s.anchorFrame.store(~uint64_t(0)); }},
    {"odd seq forever", [](Shared& s) { s.seq.store(1); }},
    {"samples NaN", [](Shared& s) { for (float& f : s.frames) f = std::nanf(""); }},
};

TEST(ReaderHostile, StaysInsideTheRingAndBounded) {
    for (const HostileCase& c : kHostile) {
        SCOPED_TRACE(c.what);
        auto ring = tq::sim::makeRing();
        Writer w;
        Reader r;
        std::vector<float> x(480, 0.25f), l(4096), rr(4096);
        for (int i = 0; i < 10; ++i) w.write(*ring, x.data(), x.data(), 480, 48000, 10);
        r.pull(ring.get(), l.data(), rr.data(), 512, 48000, 10);
        c.spoil(*ring);
        for (int i = 0; i < 50; ++i) {
            r.pull(ring.get(), l.data(), rr.data(), 1 + (i * 997) % 4096, i % 2 ? 44100 : 48000, 10 + i * 0.01);
            ASSERT_LE(std::abs(r.correction), 0.002);
            w.write(*ring, x.data(), x.data(), 480, 48000, 10 + i * 0.01);
            c.spoil(*ring);
        }
    }
}

}  // namespace
