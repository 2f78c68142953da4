// A ring's reader against the faults of a live recording, on real shared
// memory: a writer that dies in the middle of a block (killed, or its header
// left half-updated at each step), and writer or reader clocks that jump. The
// reader must fail to silence, never play out of range, and lock again on
// the next writer or once the clocks agree again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/clock.h"
#include "call/mapping.h"
#include "call/reader.h"
#include "call/writer.h"
#include "tests/call/shm_name.h"

using namespace tq::call;

namespace {

constexpr int kBlock = 480, kPull = 512;
constexpr double kRate = 48000;
constexpr float kLevel = 0.5f;

// A writer on its own clock and a reader on another, both at 48 kHz on
// simulated time; samples are a 440 Hz tone at kLevel, continuing across writers.
struct Stream {
    explicit Stream(Shared& ring) : ring(ring) {}

    Shared& ring;
    Writer writer;
    Reader reader;
    uint64_t frame = 0;
    double nextBlock = 0;
    std::vector<float> wl = std::vector<float>(kBlock), wr = std::vector<float>(kBlock);
    std::vector<float> l = std::vector<float>(kPull), r = std::vector<float>(kPull);

    // Writer blocks due by `t` stamped with writerClock(t), then one pull at readerClock(t).
    void step(double t, const std::function<double(double)>& writerClock, double readerNow, bool writing = true) {
        for (; writing && nextBlock <= t; nextBlock += kBlock / kRate) {
            for (int i = 0; i < kBlock; ++i, ++frame)
                wl[i] = wr[i] = kLevel * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(frame) / kRate));
            writer.write(ring, wl.data(), wr.data(), kBlock, kRate, writerClock(nextBlock));
        }
        if (!writing) nextBlock = t;
        reader.pull(&ring, l.data(), r.data(), kPull, kRate, readerNow);
    }
    bool sounding() const {
        for (float v : l)
            if (v != 0) return true;
        return false;
    }
    // Finite and within the tone's level (the interpolator's overshoot on it is tiny).
    bool inRange() const {
        for (size_t i = 0; i < l.size(); ++i)
            if (!(std::abs(l[i]) <= 1.05f * kLevel) || !(std::abs(r[i]) <= 1.05f * kLevel)) return false;
        return true;
    }
};

double same(double t) { return t; }

// ---- a writer that dies in the middle of a block ---------------------------------

// What a writer killed at each step of a block leaves in the header (the writer
// stores the samples, then `written`, then the anchor pair under `seq`).
struct DeathCase {
    const char* what;
    void (*leave)(Shared&, uint64_t w);  // w: `written` before the block it died in
};

const DeathCase kDeaths[] = {
    {"between blocks", [](Shared&, uint64_t) {}},
    {"after the samples, before `written`", [](Shared& s, uint64_t w) { s.frames[2 * ((w + 3) & kSlotMask)] = 0.9f; }},
    {"after `written`, before the anchor", [](Shared& s, uint64_t w) { s.written.store(w + kBlock); }},
    {"inside the anchor update (seq odd)",
     [](Shared& s, uint64_t w) {
         s.written.store(w + kBlock);
         s.seq.fetch_add(1);
         s.anchorFrame.store(w);
     }},
    {"inside a format change",
     [](Shared& s, uint64_t) {
         s.sampleRate.store(44100);
         s.maxBlock.store(0);
     }},
};

// The reader plays silence within half a second of the writer's death, whatever
// it left, and locks onto the next writer (a new process: a new Writer).
void dieAndReturn(Shared& ring, const std::function<void(Stream&, double)>& die) {
    Stream s(ring);
    double t = 1;
    for (; t < 3; t += kPull / kRate) s.step(t, same, t);
    ASSERT_TRUE(s.reader.locked);
    die(s, t);
    bool silentAfterHalfASecond = true;
    for (const double dead = t; t < dead + 1.5; t += kPull / kRate) {
        s.step(t, same, t, false);
        ASSERT_TRUE(s.inRange()) << "at " << t - dead << " s after the death";
        if (t >= dead + 0.5 && s.sounding()) silentAfterHalfASecond = false;
    }
    EXPECT_TRUE(silentAfterHalfASecond);
    EXPECT_FALSE(s.reader.locked);

    s.writer = Writer{};  // the next writer process
    s.nextBlock = t;
    double lockedAt = -1;
    for (const double back = t; t < back + 3; t += kPull / kRate) {
        s.step(t, same, t);
        ASSERT_TRUE(s.inRange()) << "at " << t - back << " s after the new writer started";
        if (lockedAt < 0 && s.reader.locked && s.sounding()) lockedAt = t - back;
    }
    EXPECT_GE(lockedAt, 0) << "no lock on the new writer";
    // The block ages seen while the old writer went quiet raised the jitter
    // estimate (capped at 0.25 s), and the lock distance with it.
    EXPECT_LT(lockedAt, 0.5) << "the lock came late";
    EXPECT_TRUE(s.reader.locked && s.sounding());
    EXPECT_EQ(ring.seq.load() % 2, 0u) << "the anchor pair is no longer published under an even counter";
    const uint32_t seq = ring.seq.load();
    const Anchor a = readAnchor(ring);
    EXPECT_EQ(ring.seq.load(), seq);
    EXPECT_EQ(a.frame + kBlock, ring.written.load());
}

TEST(RingFaults, AWriterDeadMidBlockFailsToSilenceAndTheNextOneLocks) {
    for (const DeathCase& c : kDeaths) {
        SCOPED_TRACE(c.what);
        tq::test::ShmName name;
        Mapping map;
        ASSERT_TRUE(map.open(name.c_str()));
        dieAndReturn(*map.shared, [&](Stream& s, double) { c.leave(s.ring, s.ring.written.load()); });
    }
}

// A real writer process killed with SIGKILL at whatever point it reached.
TEST(RingFaults, AWriterProcessKilledFailsToSilenceAndTheNextOneLocks) {
    tq::test::ShmName name;
    Mapping map;
    ASSERT_TRUE(map.open(name.c_str()));
    dieAndReturn(*map.shared, [&](Stream& s, double t) {
        const pid_t child = fork();
        if (child == 0) {  // writes blocks back to back, stamped on the simulated clock, until killed
            Mapping own;
            if (!own.open(name.c_str())) _exit(1);
            Writer w;
            std::vector<float> x(kBlock, 0.25f);
            for (;;) w.write(*own.shared, x.data(), x.data(), kBlock, kRate, t);
        }
        ASSERT_GT(child, 0);
        const uint64_t from = s.ring.written.load();
        for (int i = 0; i < 2000 && s.ring.written.load() < from + 100 * kBlock; ++i) usleep(1000);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_GE(s.ring.written.load(), from + 100 * kBlock) << "the writer process did not write";
    });
}

// ---- clocks that jump --------------------------------------------------------------

struct JumpCase {
    const char* what;
    bool writerJumps;  // else the reader's clock jumps
    double by;         // seconds added to that clock while the jump lasts
    double lasts;      // seconds; 0: one block or one pull only
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const JumpCase kJumps[] = {
    {"reader +0.3 s for 1 s", false, 0.3, 1},    {"reader +10 s for 1 s", false, 10, 1},
    {"reader -10 s for 1 s", false, -10, 1},     {"reader +1e9 s, one pull", false, 1e9, 0},
    {"reader -1e9 s, one pull", false, -1e9, 0}, {"reader +inf, one pull", false, kInf, 0},
    {"reader NaN, one pull", false, std::nan(""), 0},
    {"writer +0.3 s for 1 s", true, 0.3, 1},     {"writer -0.4 s for 1 s", true, -0.4, 1},
    {"writer +10 s for 1 s", true, 10, 1},       {"writer -10 s for 1 s", true, -10, 1},
    {"writer +1e9 s, one block", true, 1e9, 0},  {"writer -inf, one block", true, -kInf, 0},
    {"writer NaN, one block", true, std::nan(""), 0},
};

TEST(RingFaults, ClockJumpsNeverLeaveRangeAndTheReaderLocksAgain) {
    for (const JumpCase& c : kJumps) {
        SCOPED_TRACE(c.what);
        tq::test::ShmName name;
        Mapping map;
        ASSERT_TRUE(map.open(name.c_str()));
        Stream s(*map.shared);
        constexpr double kJumpAt = 4;
        const double until = kJumpAt + (c.lasts > 0 ? c.lasts : 0.005);
        auto jumped = [&](double t) { return t >= kJumpAt && t < until ? t + c.by : t; };
        const auto writerClock = [&](double t) { return c.writerJumps ? jumped(t) : t; };
        double soundAgainAt = -1;
        int silentPullsAtTheEnd = 0;
        for (double t = 1; t < until + 6; t += kPull / kRate) {
            s.step(t, writerClock, c.writerJumps ? t : jumped(t));
            ASSERT_TRUE(s.inRange()) << "at t = " << t;
            ASSERT_LE(std::abs(s.reader.correction), 0.002);
            if (t >= until && soundAgainAt < 0 && s.reader.locked && s.sounding()) soundAgainAt = t - until;
            if (t >= until + 4) silentPullsAtTheEnd += !(s.reader.locked && s.sounding());
        }
        EXPECT_GE(soundAgainAt, 0) << "never locked again";
        EXPECT_LT(soundAgainAt, 1.0) << "locked again only after " << soundAgainAt << " s";
        EXPECT_EQ(silentPullsAtTheEnd, 0) << "still dropping out 4 s after the clocks agree again";
    }
}

}  // namespace
