// The ring's layout, opening rules, writer protocol and name protocol, on real
// shared-memory objects.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "call/mapping.h"
#include "call/name.h"
#include "call/writer.h"
#include "tests/call/shm_name.h"

using namespace tq::call;
using tq::test::ShmName;

namespace {

// A second, raw view of an object, to check bytes independently of the struct.
struct RawView {
    explicit RawView(const char* name) {
        // The object must already exist, because without O_CREAT this finds only what a Mapping or
        // makeObject made. Closing the descriptor leaves the mapping valid until the destructor
        // unmaps it.
        const int fd = shm_open(name, O_RDWR, 0);
        p = static_cast<uint8_t*>(mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
    }
    ~RawView() { munmap(p, kSharedSize); }
    // Copying the bytes out avoids any alignment or aliasing assumption about the offset.
    template <typename T> T at(size_t off) const { T v; std::memcpy(&v, p + off, sizeof v); return v; }
    uint8_t* p;
};

// Bytes past `head` read as zero, since ftruncate extends an object with zeros. A failed ASSERT
// here leaves only this helper, not the test that called it.
void makeObject(const char* name, off_t size, const void* head = nullptr, size_t headSize = 0) {
    const int fd = shm_open(name, O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    if (head) {
        ASSERT_EQ(pwrite(fd, head, headSize, 0), static_cast<ssize_t>(headSize));
    }
    close(fd);
}

TEST(Ring, FreshObjectIsSizedStampedAndOwnerOnly) {
    ShmName name;
    const mode_t old = umask(0);  // the mode must not depend on the umask
    Mapping m;
    ASSERT_TRUE(m.open(name.c_str()));
    umask(old);

    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kSharedSize));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    RawView raw(name.c_str());
    // Compared as single bytes, so the order in memory is pinned as well as the value.
    const uint8_t magicBytes[4] = {0x31, 0x43, 0x51, 0x54};
    EXPECT_EQ(std::memcmp(raw.p, magicBytes, 4), 0);
    EXPECT_EQ(raw.at<uint32_t>(4), 1u);
}

// Pins the layout that separate processes share: a field that moves in the struct no longer
// matches its fixed offset here. The values differ from each other, so two swapped fields would
// show too.
TEST(Ring, FieldsLandAtTheirBytes) {
    ShmName name;
    Mapping m;
    ASSERT_TRUE(m.open(name.c_str()));
    RawView raw(name.c_str());
    // Write through the raw bytes, read through the struct.
    const uint64_t written = 0x0102030405060708ull, anchor = 77;
    const double time = 12.5, rate = 44100;
    const int32_t maxBlock = 480, pid = 4242;
    // Both sequence counters are even, meaning no change is in progress. With an odd `nameSeq`,
    // getName below would give an empty text instead of "Ana".
    const uint32_t gen = 9, seq = 6, nameSeq = 2;
    std::memcpy(raw.p + 8, &written, 8);
    std::memcpy(raw.p + 16, &anchor, 8);
    std::memcpy(raw.p + 24, &time, 8);
    std::memcpy(raw.p + 32, &seq, 4);
    std::memcpy(raw.p + 40, &rate, 8);
    std::memcpy(raw.p + 48, &maxBlock, 4);
    std::memcpy(raw.p + 52, &gen, 4);
    std::memcpy(raw.p + 56, &nameSeq, 4);
    // Four bytes, so the terminating zero is copied along with the three letters.
    std::memcpy(raw.p + 60, "Ana", 4);
    std::memcpy(raw.p + 156, &pid, 4);
    const float l = 0.25f, r = -0.5f;
    // Frames start at byte 188 and take 8 bytes each, left then right. Slot 65535 is the last one,
    // so its left sample lies at 188 + 524280 = 524468 and its right at 524472.
    std::memcpy(raw.p + 188 + 8 * 65535, &l, 4);
    std::memcpy(raw.p + 192 + 8 * 65535, &r, 4);

    const Shared& s = *m.shared;
    EXPECT_EQ(s.written.load(), written);
    EXPECT_EQ(s.anchorFrame.load(), anchor);
    EXPECT_EQ(s.anchorTime.load(), time);
    EXPECT_EQ(s.seq.load(), seq);
    EXPECT_EQ(s.sampleRate.load(), rate);
    EXPECT_EQ(s.maxBlock.load(), maxBlock);
    EXPECT_EQ(s.generation.load(), gen);
    EXPECT_EQ(s.writerPid.load(), pid);
    EXPECT_EQ(s.frames[2 * 65535], l);
    EXPECT_EQ(s.frames[2 * 65535 + 1], r);
    char text[128];
    getName(&s, text, sizeof text);
    EXPECT_STREQ(text, "Ana");
}

TEST(Ring, OpenRejectsWrongSizesAndForeignObjects) {
    {
        ShmName name;
        // Neither empty nor large enough for the ring, so open must refuse it and leave `shared`
        // null.
        makeObject(name.c_str(), 1000);
        Mapping m;
        EXPECT_FALSE(m.open(name.c_str()));
        EXPECT_EQ(m.shared, nullptr);
    }
    {
        ShmName name;
        const uint8_t foreign[4] = {'a', 'b', 'c', 'd'};
        makeObject(name.c_str(), kSharedSize, foreign, 4);
        Mapping m;
        EXPECT_FALSE(m.open(name.c_str()));
        RawView raw(name.c_str());
        EXPECT_EQ(std::memcmp(raw.p, foreign, 4), 0);  // untouched
        // The version is still zero, so the refused open stamped nothing.
        EXPECT_EQ(raw.at<uint32_t>(4), 0u);
    }
    {
        ShmName name;  // larger objects are accepted; only the ring's bytes are mapped
        // No head is given, so the object is all zeros and open has to accept it as an unstamped
        // ring.
        makeObject(name.c_str(), kSharedSize + 4096);
        Mapping m;
        EXPECT_TRUE(m.open(name.c_str()));
    }
}

TEST(Ring, TwoProcessesOpeningOneFreshNameBothMapIt) {
    // Each round uses a new name, so the race to create and stamp the object is run afresh twenty
    // times.
    for (int round = 0; round < 20; ++round) {
        ShmName name;
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t kids[2];
        for (pid_t& kid : kids) {
            kid = fork();
            if (kid == 0) {
                char c;
                // Each child drops its inherited write end. Otherwise the read below would never
                // see end of file and the children would hang.
                close(go[1]);
                if (read(go[0], &c, 1) != 0) _exit(3);  // released together when the pipe closes
                // A loser that looks while the winner stamps fails that try and
                // retries; a winner preempted mid-stamp (a loaded machine, a
                // sanitizer) can take a few of them.
                Mapping m;
                bool ok = false;
                for (int attempt = 0; attempt < 1000 && !ok; ++attempt)
                    if (!(ok = m.open(name.c_str()))) sched_yield();
                // Exit code 0 means mapped with a complete header, 1 means no mapping or a wrong
                // header, 3 a broken start signal. _exit skips the ShmName destructor, which would
                // unlink the name while the other child is still opening it.
                _exit(ok && m.shared->magic.load() == kMagic && m.shared->version.load() == 1 ? 0 : 1);
            }
        }
        close(go[0]);
        // This was the last open write end once both children closed theirs, so both reads return
        // 0 and the race starts.
        close(go[1]);
        for (pid_t kid : kids) {
            int status = 0;
            waitpid(kid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }
    }
}

TEST(Ring, BlockAcrossTheWrap) {
    ShmName name;
    Mapping m;
    ASSERT_TRUE(m.open(name.c_str()));
    Shared& s = *m.shared;
    // Three frames from 65534 fill slots 65534, 65535 and then 0, while `written` itself does not
    // wrap and ends at 65537.
    s.written.store(65534);
    const uint32_t seqBefore = s.seq.load();
    const float L[3] = {1, 2, 3}, R[3] = {-1, -2, -3};
    Writer w;
    w.write(s, L, R, 3, 48000, 5.0);
    EXPECT_EQ(s.frames[2 * 65534], 1);
    EXPECT_EQ(s.frames[2 * 65535 + 1], -2);
    EXPECT_EQ(s.frames[0], 3);
    EXPECT_EQ(s.frames[1], -3);
    EXPECT_EQ(s.written.load(), 65537u);
    // The anchor pairs the block's first frame, not its end, with the time passed to write.
    EXPECT_EQ(s.anchorFrame.load(), 65534u);
    EXPECT_EQ(s.anchorTime.load(), 5.0);
    // One step makes the counter odd while the anchor pair changes, the second makes it even
    // again.
    EXPECT_EQ(s.seq.load(), seqBefore + 2);
    EXPECT_EQ(s.maxBlock.load(), 3);
}

TEST(Ring, FormatChanges) {
    ShmName a, b;
    Mapping ma, mb;
    ASSERT_TRUE(ma.open(a.c_str()));
    ASSERT_TRUE(mb.open(b.c_str()));
    Shared& s = *ma.shared;
    s.sampleRate.store(48000);  // a rate already there still makes the first block a format change
    const float x[4] = {};
    Writer w;
    w.write(s, x, x, 4, 48000, 1);
    EXPECT_EQ(s.generation.load(), 1u);
    EXPECT_EQ(s.writerPid.load(), getpid());
    w.write(s, x, x, 2, 48000, 2);
    EXPECT_EQ(s.generation.load(), 1u);
    EXPECT_EQ(s.maxBlock.load(), 4);  // raised, never lowered, within a format
    w.write(s, x, x, 2, 44100, 3);
    EXPECT_EQ(s.generation.load(), 2u);
    EXPECT_EQ(s.maxBlock.load(), 2);
    EXPECT_EQ(s.sampleRate.load(), 44100);
    // The writer compares with the ring it last wrote to, so this call alone makes the next block
    // on the first ring a format change, although its rate is the same.
    w.write(*mb.shared, x, x, 2, 44100, 3);  // another ring
    w.write(s, x, x, 2, 44100, 4);           // and back: a format change again
    EXPECT_EQ(s.generation.load(), 3u);
    w.write(s, x, x, 2, std::nan(""), 5);
    w.write(s, x, x, 2, std::nan(""), 6);  // NaN never equals the last rate
    // Each NaN block counted as a change, taking the generation from 3 to 5.
    EXPECT_EQ(s.generation.load(), 5u);
    w.forget();
    w.write(s, x, x, 2, std::nan(""), 7);
    EXPECT_EQ(s.generation.load(), 6u);
    const uint64_t before = s.written.load();
    w.write(s, x, x, 0, 44100, 8);  // empty blocks are never written
    EXPECT_EQ(s.written.load(), before);
}

TEST(Ring, CountersOutliveEveryProcess) {
    ShmName name;
    // The fork comes before any Mapping exists here, so the child creates the ring and has exited
    // before the parent first opens it.
    const pid_t kid = fork();
    if (kid == 0) {
        Mapping m;
        if (!m.open(name.c_str())) _exit(1);
        const float x[100] = {};
        Writer w;
        w.write(*m.shared, x, x, 100, 48000);
        w.write(*m.shared, x, x, 100, 32000);
        // Leaving by _exit keeps the ShmName destructor from unlinking the object the parent is
        // about to open.
        _exit(0);
    }
    int status = 0;
    waitpid(kid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Mapping m;
    ASSERT_TRUE(m.open(name.c_str()));
    // Opening an existing ring must keep its counters: two blocks of 100 frames give 200, and the
    // first block plus the rate change give generation 2.
    EXPECT_EQ(m.shared->written.load(), 200u);
    EXPECT_EQ(m.shared->generation.load(), 2u);
}

TEST(Ring, NameProtocol) {
    ShmName name;
    Mapping m;
    ASSERT_TRUE(m.open(name.c_str()));
    Shared& s = *m.shared;
    char out[128];

    // The name field runs from byte 60 to 156, 96 bytes, so 95 characters fit before the
    // terminator and the other 25 are cut.
    const std::string longName(120, 'x');
    setName(&s, longName.c_str());
    EXPECT_EQ(s.nameSeq.load() % 2, 0u);
    // The filler shows which bytes getName writes: on success it zeroes the whole rest of the
    // buffer.
    std::memset(out, '#', sizeof out);
    getName(&s, out, sizeof out);
    EXPECT_EQ(std::string(out), longName.substr(0, 95));
    for (size_t i = 95; i < sizeof out; ++i) EXPECT_EQ(out[i], 0) << i;

    setName(&s, "Luis");
    getName(&s, out, sizeof out);
    EXPECT_STREQ(out, "Luis");
    // Index 4 holds the terminator of "Luis", so index 5 would still be an 'x' if only the new
    // text had been stored.
    EXPECT_EQ(s.name[5].load(), 0);  // the rest of the old name is cleared

    // A null name is stored as an empty one.
    setName(&s, nullptr);
    getName(&s, out, sizeof out);
    EXPECT_STREQ(out, "");

    // A writer caught mid-change: every attempt fails and only dst[0] is written.
    setName(&s, "Ana");
    // Leaves the counter odd, as a writer stopped halfway through setName would.
    s.nameSeq.fetch_add(1);
    std::memset(out, '#', sizeof out);
    getName(&s, out, sizeof out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], '#');
}

TEST(Ring, GuestRingNames) {
    // Literal strings on purpose: programs that meet by name must agree on them exactly.
    EXPECT_STREQ(inName(1), "/tqcall.in1");
    EXPECT_STREQ(inName(4), "/tqcall.in4");
}

}  // namespace
