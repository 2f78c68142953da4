// A studio may be live on the machine that runs the tests. This test plays that
// machine: inside its own /dev/shm it holds a live-looking guest ring (a
// `tq-ring write` running under the real name "/tqcall.in1" with a guest's
// name) and still rings for guest 2 and the studio mix, then runs the plug-in
// and TQ Call suites the way CTest does, each through the isolating launcher.
// Afterwards the live ring still has its writer's generation, name and process
// id, its writer still advances it, the still rings are byte for byte what they
// were, and no other ring has appeared.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/mapping.h"
#include "call/name.h"
#include "call/writer.h"
#include "tests/receive/processes.h"

namespace {

using tq::call::Shared;

std::vector<char> bytesOf(const char* name) {
    std::vector<char> bytes;
    const int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0) return bytes;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        bytes.resize(static_cast<size_t>(st.st_size));
        if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
    }
    close(fd);
    return bytes;
}

bool exists(const char* name) {
    const int fd = shm_open(name, O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

std::string nameOf(const Shared* ring) {
    char text[128];
    tq::call::getName(ring, text, sizeof text);
    return text;
}

TEST(Isolation, SuitesLeaveALiveStudioUntouched) {
    const std::string dir = tq::test::scratchDirectory();
    const int writer = tq::test::spawn(
        {TQ_RING, "write", "--guest", "1", "--tone", "220", "--name", "Invitada en directo"}, dir + "/writer.log");
    ASSERT_GT(writer, 0);

    // The still rings: one block and a name in guest 2's, one block in the studio ring.
    tq::call::Mapping guest2, studio, live;
    ASSERT_TRUE(guest2.open("/tqcall.in2"));
    ASSERT_TRUE(studio.open("/tqcall.out"));
    std::vector<float> block(480, 0.25f);
    tq::call::Writer w2, wOut;
    w2.write(*guest2.shared, block.data(), block.data(), 480, 48000);
    tq::call::setName(guest2.shared, "Segunda invitada");
    wOut.write(*studio.shared, block.data(), block.data(), 480, 44100);
    const std::vector<char> guest2Before = bytesOf("/tqcall.in2"), studioBefore = bytesOf("/tqcall.out");

    ASSERT_TRUE(live.open("/tqcall.in1"));
    auto writing = [&] { return live.shared->writerPid.load() == writer && live.shared->written.load() > 0; };
    for (int i = 0; i < 1000 && !writing(); ++i) usleep(10000);
    ASSERT_TRUE(writing());
    ASSERT_EQ(nameOf(live.shared), "Invitada en directo");
    const uint32_t generation = live.shared->generation.load();
    const int32_t pid = live.shared->writerPid.load();

    for (const char* suite : {RECEIVE_SUITE, SEND_SUITE, CORE_HEADLESS_SUITE, RECORDINGS_HEADLESS_SUITE}) {
        SCOPED_TRACE(suite);
        EXPECT_EQ(tq::test::run({TQ_ISOLATED, suite}, dir + "/suites.log", 600), 0) << "see " << dir << "/suites.log";
    }

    const uint64_t written = live.shared->written.load();
    for (int i = 0; i < 500 && live.shared->written.load() == written; ++i) usleep(10000);
    EXPECT_GT(live.shared->written.load(), written) << "the live writer stopped";
    EXPECT_EQ(live.shared->generation.load(), generation);
    EXPECT_EQ(live.shared->writerPid.load(), pid);
    EXPECT_EQ(nameOf(live.shared), "Invitada en directo");
    EXPECT_TRUE(bytesOf("/tqcall.in2") == guest2Before);
    EXPECT_TRUE(bytesOf("/tqcall.out") == studioBefore);
    EXPECT_FALSE(exists("/tqcall.in3"));
    EXPECT_FALSE(exists("/tqcall.in4"));
    EXPECT_EQ(tq::test::stop(writer), 0);
}

}  // namespace
