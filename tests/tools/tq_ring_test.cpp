// tq-ring as users run it: its errors, its status output, a tone written into a
// guest ring by one process and read back by another, and a stream that follows
// an earlier one. Each test has a /dev/shm of its own (CTest runs it isolated),
// so the rings here are never the machine's.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/wav.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// CTest runs these cases side by side and /tmp is shared: every file a case
// leaves there carries its process id.
std::string tempFile(const std::string& name) {
    return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

ToolRun run(const std::string& args) {
    const std::string errFile = tempFile("tq_ring_err.txt");
    ToolRun r;
    FILE* p = popen((std::string(TQ_RING_PATH) + " " + args + " 2>" + errFile).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (FILE* e = fopen(errFile.c_str(), "r")) {
        while ((n = fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
        fclose(e);
    }
    return r;
}

TEST(TqRing, BadArgumentsGiveOneLineAndStatus2) {
    const char* cases[] = {
        "",
        "bogus",
        "status --frob",
        "write --guest 5",
        "write --guest 0",
        "write --guest two",
        "write",
        "write --studio --rate -5",
        "write --studio --rate abc",
        "write --studio --block 0",
        "write --studio --name Ana",
        "write --guest 1 --wav /nonexistent.wav",
        "read --studio",
        "read --guest 1 --out /nonexistent/dir/x.wav",
        "read --guest 1 --out x.wav --rate 0",
        "read --guest 1 --out",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        const ToolRun r = run(c);
        EXPECT_EQ(r.status, 2);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.rfind("tq-ring: ", 0), 0u) << r.err;
    }
}

TEST(TqRing, StatusNeverCreatesARing) {
    shm_unlink("/tqcall.in3");
    const ToolRun r = run("status --json");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("{\"ring\":\"/tqcall.in3\",\"exists\":false}"), std::string::npos) << r.out;
    const int fd = shm_open("/tqcall.in3", O_RDONLY, 0);
    EXPECT_LT(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(run("status").out.find("/tqcall.out"), 0u);
}

TEST(TqRing, ToneThroughAGuestRing) {
    const pid_t writer = fork();
    if (writer == 0) {
        execl(TQ_RING_PATH, "tq-ring", "write", "--guest", "3", "--tone", "1000", "--seconds", "4", "--name",
              "Ana María", nullptr);
        _exit(127);
    }
    usleep(300000);
    const std::string wav = tempFile("tq_ring_read.wav");
    const ToolRun r = run("read --guest 3 --out " + wav + " --seconds 2 --rate 44100 --block 256");
    const ToolRun status = run("status --json");
    kill(writer, SIGTERM);
    int st = 0;
    waitpid(writer, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    ASSERT_EQ(r.status, 0) << r.err;
    int underruns = -1, resyncs = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "underruns=%d resyncs=%d", &underruns, &resyncs), 2) << r.out;
    EXPECT_NE(status.out.find("\"ring\":\"/tqcall.in3\",\"exists\":true,\"magic\":1414611761,\"version\":1"),
              std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"sampleRate\":48000.0,\"maxBlock\":480"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"name\":\"Ana María\"}"), std::string::npos) << status.out;

    tq::tools::WavData data;
    std::string error;
    ASSERT_TRUE(tq::tools::readWav(wav, data, error)) << error;
    EXPECT_EQ(data.rate, 44100);
    ASSERT_GE(data.left.size(), 44100u);
    // The second half: a 1000 Hz tone at -12 dBFS, resampled to 44.1 kHz.
    const size_t from = data.left.size() / 2;
    float peak = 0;
    int crossings = 0;
    for (size_t i = from; i < data.left.size(); ++i) {
        peak = std::max(peak, std::abs(data.left[i]));
        if (data.left[i - 1] < 0 && data.left[i] >= 0) ++crossings;
        EXPECT_EQ(data.left[i], data.right[i]);
    }
    const double seconds = (data.left.size() - from) / 44100.0;
    if (underruns + resyncs == 0) {
        EXPECT_NEAR(peak, std::pow(10.0, -12.0 / 20.0), 0.01);
        EXPECT_NEAR(crossings / seconds, 1000, 5);
    }
    EXPECT_LE(underruns + resyncs, 2) << "a loaded machine may cost a re-lock, not more";
}

// A louder earlier stream, then a reader, and 1.5 s later a new 3 s stream: the
// file holds the new stream's level only, and no more sound than was sent (the
// earlier stream's tail, caught while it was still fresh, plays once at most).
TEST(TqRing, ReadsOnlyTheCurrentStreamAndEachFrameOnce) {
    ASSERT_EQ(run("write --guest 1 --tone 300 --level -6 --seconds 0.5").status, 0);
    const std::string wav = tempFile("tq_ring_streams.wav");
    const pid_t reader = fork();
    if (reader == 0) {
        execl(TQ_RING_PATH, "tq-ring", "read", "--guest", "1", "--seconds", "5", "--out", wav.c_str(), nullptr);
        _exit(127);
    }
    usleep(1500000);
    EXPECT_EQ(run("write --guest 1 --tone 1000 --level -18 --seconds 3").status, 0);
    int st = 0;
    waitpid(reader, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    tq::tools::WavData data;
    std::string error;
    ASSERT_TRUE(tq::tools::readWav(wav, data, error)) << error;
    ASSERT_EQ(data.rate, 48000);
    float peakAfter = 0;
    for (size_t i = 48000; i < data.left.size(); ++i)  // the earlier one is stale by then
        peakAfter = std::max(peakAfter, std::abs(data.left[i]));
    // Sound told apart by level, 10 ms at a time: how soon the reader started
    // (a busy machine) decides how much of the earlier tail it caught, never
    // that anything plays twice.
    size_t earlier = 0, current = 0;
    for (size_t at = 0; at + 480 <= data.left.size(); at += 480) {
        float peak = 0;
        size_t sounding = 0;
        for (size_t i = at; i < at + 480; ++i) {
            peak = std::max(peak, std::abs(data.left[i]));
            sounding += data.left[i] != 0;
        }
        (peak > 0.25f ? earlier : current) += sounding;
    }
    EXPECT_LT(peakAfter, std::pow(10.0, -17.5 / 20.0));
    EXPECT_GT(peakAfter, std::pow(10.0, -18.5 / 20.0));
    EXPECT_LE(earlier / 48000.0, 0.52);
    EXPECT_LT(current / 48000.0, 3.1);
    EXPECT_GT(current / 48000.0, 2.0);
}

TEST(TqRing, StatusJsonStaysValidForACutName) {
    // 94 bytes and a two-byte character: the ring keeps 95 bytes, half a character.
    const std::string name = std::string(94, 'a') + "\xc3\xa9";
    ASSERT_EQ(run("write --guest 4 --seconds 0.05 --name " + name).status, 0);
    const ToolRun r = run("status --json");
    EXPECT_NE(r.out.find("\"name\":\"" + std::string(94, 'a') + "\\ufffd\"}"), std::string::npos) << r.out;
}

}  // namespace
