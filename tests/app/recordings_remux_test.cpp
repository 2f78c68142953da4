// The remux with real FFmpeg on MP4s made by Debian's ffmpeg: a complete file
// becomes a QuickTime movie with every packet; a file cut short fails and
// leaves no movie; outcomes reach the log on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <glib.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "app/log.h"
#include "app/main_loop.h"
#include "app/remux.h"
#include "tests/app/recordings_support.h"

namespace tq::app {
namespace {

using test::TempDir;

// Packets per stream of a media file, or empty when it cannot be read whole.
std::vector<int64_t> packetCounts(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return {};
    std::vector<int64_t> counts;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        counts.assign(ctx->nb_streams, 0);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(ctx, pkt) >= 0) {
            ++counts[pkt->stream_index];
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&ctx);
    return counts;
}

TEST(RemuxPath, ReplacesTheExtension) {
    EXPECT_EQ(moviePathFor("/r/Ana - Toma 1.mp4"), "/r/Ana - Toma 1.mov");
    EXPECT_EQ(moviePathFor("/r.d/video"), "/r.d/video.mov");
    EXPECT_EQ(moviePathFor("/r/Ana. - T.x.mp4"), "/r/Ana. - T.x.mov");
    EXPECT_EQ(moviePathFor("/r/Ana - Toma 1.webm"), "/r/Ana - Toma 1.mkv");
    for (const char* path : {"/r/a.mp4", "/r/a.webm"}) EXPECT_TRUE(rewrapped(path)) << path;
    for (const char* path : {"/r/a.wav", "/r/a.bin", "/r/mp4", "/r.webm/a", "/r/a.mkv"})
        EXPECT_FALSE(rewrapped(path)) << path;
}

// A browser's WebM carries no duration; its Matroska rewrap has it, and every packet.
TEST(RemuxFile, AWebMWithoutDurationBecomesMatroskaWithIt) {
    TempDir dir;
    const std::string webm = dir / "Ana - Toma 1.webm";
    ASSERT_TRUE(test::makeWebm(webm));
    const auto duration = [](const std::string& path) {
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return int64_t{-1};
        const int64_t d = ctx->duration;
        avformat_close_input(&ctx);
        return d;
    };
    ASSERT_EQ(duration(webm), AV_NOPTS_VALUE) << "the source must lack a duration";

    const RemuxOutcome outcome = remuxFile(webm, moviePathFor(webm));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const std::string mkv = dir / "Ana - Toma 1.mkv";
    EXPECT_EQ(test::readFile(mkv).substr(0, 4), std::string("\x1a\x45\xdf\xa3"));
    EXPECT_NEAR(static_cast<double>(duration(mkv)) / AV_TIME_BASE, 1.0, 0.1);
    const auto in = packetCounts(webm);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(packetCounts(mkv), in);
}

TEST(RemuxFile, CopiesEveryPacketIntoAQuickTimeMovie) {
    TempDir dir;
    const std::string mp4 = dir / "Ana - Toma 1.mp4";
    ASSERT_TRUE(test::makeMp4(mp4));
    const std::string source = test::readFile(mp4);

    const RemuxOutcome outcome = remuxFile(mp4, dir / "Ana - Toma 1.mov");
    ASSERT_TRUE(outcome.ok) << outcome.error;

    const std::string movie = test::readFile(dir / "Ana - Toma 1.mov");
    ASSERT_GT(movie.size(), 12u);
    EXPECT_EQ(movie.substr(4, 8), std::string("ftypqt  "));
    const auto in = packetCounts(mp4);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(packetCounts(dir / "Ana - Toma 1.mov"), in);
    EXPECT_EQ(test::readFile(mp4), source);  // the MP4 is only read
}

// A source read only in part, or an export stopped, fails: no movie, no
// temporary file, MP4 untouched.
TEST(RemuxFile, FailsOnASourceCutShortAndLeavesNoMovie) {
    struct Case {
        const char* name;
        bool faststart;  // sample tables first, so the cut falls in the media
        double keep;     // share of the file kept
        bool stop;       // the stop flag is set
    };
    const Case cases[] = {{"tables lost", false, 0.5, false},
                          {"media cut", true, 0.6, false},
                          {"last packets cut", true, 0.97, false},
                          {"whole but stopped", false, 1.0, true},
                          {"whole, faststart, stopped", true, 1.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string whole = dir / "whole.mp4", cut = dir / "cut.mp4";
        ASSERT_TRUE(test::makeMp4(whole, c.faststart));
        const std::string bytes = test::readFile(whole);
        test::writeFile(cut, bytes.substr(0, static_cast<size_t>(bytes.size() * c.keep)));

        const std::atomic<bool> stop{c.stop};
        const RemuxOutcome outcome = remuxFile(cut, dir / "cut.mov", &stop);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.stopped, c.stop);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_FALSE(test::exists(dir / "cut.mov"));
        // No temporary file is left either: only the two MP4s remain.
        GDir* d = g_dir_open(dir.path().c_str(), 0, nullptr);
        int entries = 0;
        while (g_dir_read_name(d)) ++entries;
        g_dir_close(d);
        EXPECT_EQ(entries, 2);
    }
}

// Browsers record Opus audio into MP4, which a QuickTime movie cannot hold:
// the movie gets the picture, every packet of it, and the MP4 keeps the sound.
TEST(RemuxFile, OpusAudioIsLeftOutOfTheQuickTimeMovie) {
    TempDir dir;
    const std::string mp4 = dir / "opus.mp4";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 "
                                "-f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg4 -c:a libopus '" + mp4 + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const RemuxOutcome outcome = remuxFile(mp4, dir / "opus.mov");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const auto in = packetCounts(mp4);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(packetCounts(dir / "opus.mov"), std::vector<int64_t>{in[0]});
}

TEST(Remux, LogsEachOutcomeOnTheMainThreadAndReplacesAnEarlierMovie) {
    TempDir dir;
    const std::string mp4 = dir / "Ana - Toma 1.mp4";
    ASSERT_TRUE(test::makeMp4(mp4));
    test::writeFile(dir / "Ana - Toma 1.mov", "stale");
    test::writeFile(dir / "Luis - Toma 1.mp4", "not a video");

    Log log;
    ASSERT_TRUE(log.open(dir / "log"));
    {
        Remux remux(log);
        remux.start(mp4, moviePathFor(mp4));
        remux.start(dir / "Luis - Toma 1.mp4", dir / "Luis - Toma 1.mov");
        EXPECT_EQ(remux.pending(), 2);
        remux.waitAll();
        EXPECT_EQ(remux.pending(), 0);
        while (MainLoop::iterate()) {
        }
    }
    const std::string text = test::readFile(dir / "log");
    EXPECT_NE(text.find(" vídeo listo para DaVinci: Ana - Toma 1.mov\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" no se pudo reempaquetar (Invalid data found when processing input): se queda el .mp4\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("reempaquetar", text.find("reempaquetar") + 1), std::string::npos);  // logged once
    EXPECT_NE(test::readFile(dir / "Ana - Toma 1.mov"), "stale");
    EXPECT_FALSE(test::exists(dir / "Luis - Toma 1.mov"));
}

// Stands in for the export: waits at the gate while it is closed (a minute at
// most, or until stopped), records what ran and how many ran at once.
struct FakeExports {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    int running = 0, mostAtOnce = 0;
    std::vector<std::string> ran;  // "source>target", in the order started
    bool sawStop = false;

    Remux::Exporter exporter() {
        return [this](const std::string& source, const std::string& target, const std::atomic<bool>& stop) {
            std::unique_lock<std::mutex> lock(mutex);
            ran.push_back(source + ">" + target);
            mostAtOnce = std::max(mostAtOnce, ++running);
            changed.notify_all();
            // Like an export's interrupt callback, the stop flag is looked at now and then.
            for (int i = 0; i < 60000 && !gateOpen && !stop.load(); ++i)
                changed.wait_for(lock, std::chrono::milliseconds(1));
            --running;
            sawStop = sawStop || stop.load();
            return stop.load() ? RemuxOutcome{false, true, "detenido"} : RemuxOutcome{true, false, {}};
        };
    }
    void waitForRunning(size_t started) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ran.size() >= started && running > 0; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
};

// Exports run one at a time on one worker, in the order started; a queued
// export of a target is replaced by a newer one, so the newest movie wins.
TEST(Remux, ExportsRunOneAfterTheOtherAndTheNewestWins) {
    TempDir dir;
    Log log;
    ASSERT_TRUE(log.open(dir / "log"));
    FakeExports fake;
    fake.gateOpen = false;
    Remux remux(log, fake.exporter());
    remux.start("a1", "A");
    fake.waitForRunning(1);
    for (const auto& [source, target] : std::vector<std::pair<std::string, std::string>>{
             {"b1", "B"}, {"a2", "A"}, {"c1", "C"}, {"a3", "A"}, {"b2", "B"}})
        remux.start(source, target);
    fake.open();
    remux.waitAll();
    EXPECT_EQ(fake.ran, (std::vector<std::string>{"a1>A", "b2>B", "a3>A", "c1>C"}));
    EXPECT_EQ(fake.mostAtOnce, 1);
    EXPECT_EQ(remux.pending(), 0);
}

// Quitting never waits on a long export: it is stopped, queued ones are
// dropped, and each is logged; the MP4s stay.
TEST(Remux, QuitStopsALongExportAndLogsIt) {
    TempDir dir;
    Log log;
    ASSERT_TRUE(log.open(dir / "log"));
    FakeExports fake;
    fake.gateOpen = false;  // the export would take a minute
    Remux remux(log, fake.exporter());
    remux.start(dir / "long.mp4", dir / "long.mov");
    remux.start(dir / "next.mp4", dir / "next.mov");
    fake.waitForRunning(1);
    remux.finish(std::chrono::milliseconds(0));
    EXPECT_TRUE(fake.sawStop);
    EXPECT_EQ(fake.ran.size(), 1u);
    EXPECT_EQ(remux.pending(), 0);
    const std::string text = test::readFile(dir / "log");
    EXPECT_NE(text.find(" reempaquetado detenido al salir (long.mov): se queda el .mp4\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" reempaquetado detenido al salir (next.mov): se queda el .mp4\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tq::app
