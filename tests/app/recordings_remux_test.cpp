// The remux with real FFmpeg on MP4s made by Debian's ffmpeg: a complete file
// becomes a QuickTime movie with every packet; a file cut short fails and
// leaves no movie; outcomes reach the log on the main thread.
#include <gtest/gtest.h>

#include <cstdlib>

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

// A source read only in part is a failed export: no movie, MP4 untouched.
TEST(RemuxFile, FailsOnASourceCutShortAndLeavesNoMovie) {
    struct Case {
        const char* name;
        bool faststart;  // sample tables first, so the cut falls in the media
        double keep;     // share of the file kept
    };
    const Case cases[] = {{"tables lost", false, 0.5}, {"media cut", true, 0.6}, {"last packets cut", true, 0.97}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string whole = dir / "whole.mp4", cut = dir / "cut.mp4";
        ASSERT_TRUE(test::makeMp4(whole, c.faststart));
        const std::string bytes = test::readFile(whole);
        test::writeFile(cut, bytes.substr(0, static_cast<size_t>(bytes.size() * c.keep)));

        const RemuxOutcome outcome = remuxFile(cut, dir / "cut.mov");
        EXPECT_FALSE(outcome.ok);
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

// FFmpeg keeps Opus audio (what browsers record into MP4) out of QuickTime
// movies: the export fails, names the tracks, and leaves no movie.
TEST(RemuxFile, ATrackTheMovieRefusesFailsAndNamesTheTracks) {
    TempDir dir;
    const std::string mp4 = dir / "opus.mp4";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 "
                                "-f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg4 -c:a libopus '" + mp4 + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const RemuxOutcome outcome = remuxFile(mp4, dir / "opus.mov");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find("pistas: mpeg4, opus"), std::string::npos) << outcome.error;
    EXPECT_FALSE(test::exists(dir / "opus.mov"));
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
        remux.start(mp4);
        remux.start(dir / "Luis - Toma 1.mp4");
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

}  // namespace
}  // namespace tq::app
