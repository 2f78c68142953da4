// Recording receiver and remux speed, each beside its plain reference:
// - chunk handling of 1 MiB pieces (field reads, strict base64 decode,
//   positional write, acknowledgement) against a plain pwrite of the same
//   bytes to the same disk; goal: at least half its throughput;
// - the remux of a test MP4 against `ffmpeg -c copy` of the same file;
//   goal: no slower.
// All timed on the wall clock: the ffmpeg command runs in a child process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/base64.h"
#include "app/log.h"
#include "app/recording_receiver.h"
#include "app/remux.h"
#include "app/sessions.h"
#include "app/settings.h"
#include "tests/app/core_support.h"
#include "tests/app/recordings_support.h"

namespace {

using namespace tq::app;

constexpr size_t kPiece = 1 << 20;
constexpr uint64_t kWrap = 256ull << 20;  // offsets cycle through 256 MiB

// A chunk whose fields are read straight from members, as the window's shell
// reads them from the browser's script values.
struct Piece final : Message {
    std::string b64;
    uint64_t off = 0;
    Kind kind(const char* key) const override {
        const std::string_view k(key);
        if (k == "off" || k == "seq") return Kind::number;
        return text(key).empty() ? Kind::missing : Kind::text;
    }
    std::string_view text(const char* key) const override {
        const std::string_view k(key);
        if (k == "b64") return b64;
        if (k == "gid") return "g1";
        if (k == "take") return "Toma 1";
        if (k == "kind") return "video";
        if (k == "ext") return "bin";
        if (k == "name") return "Ana";
        return {};
    }
    double number(const char*) const override { return 0; }
    bool flag(const char*) const override { return false; }
    int32_t int32(const char*) const override { return 0; }
    int64_t int64(const char*) const override { return 0; }
    uint64_t uint64(const char* key) const override { return std::string_view(key) == "off" ? off : 0; }
    Json value(const char* key) const override { return std::string_view(key) == "seq" ? Json(off) : Json(); }
};

std::string payload() {
    std::string bytes(kPiece, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    return bytes;
}

void BM_ChunkHandling(benchmark::State& state) {
    tq::test::TempDir dir;
    Settings settings(dir / "settings.ini");
    Log log;
    Sessions sessions(settings, log, dir / "sessions.json", dir / "root");
    tq::test::RecordingPage page;
    tq::test::RecordingUi ui;
    RecordingReceiver receiver(page, ui, log, sessions);
    Piece piece;
    const std::string bytes = payload();
    base64::encode(bytes.data(), bytes.size(), piece.b64);
    for (auto _ : state) {
        receiver.onChunk(piece);
        piece.off = (piece.off + kPiece) % kWrap;
        if (receiver.pendingAcks() >= 64) {
            receiver.flushAcks();
            page.scripts.clear();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_ChunkHandling)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_PlainPwrite(benchmark::State& state) {
    tq::test::TempDir dir;
    const int fd = ::open((dir / "plain.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const std::string bytes = payload();
    uint64_t off = 0;
    for (auto _ : state) {
        if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(off)) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("pwrite failed");
        off = (off + kPiece) % kWrap;
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}
BENCHMARK(BM_PlainPwrite)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// A 20-second 640x360 MP4 made once for both remux benchmarks.
const std::string& testVideo() {
    static tq::test::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir / "source.mp4";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=30 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:v mpeg4 -q:v 3 -c:a aac '" + p + "'";
        return std::system(command.c_str()) == 0 ? p : std::string();
    }();
    return path;
}

void BM_Remux(benchmark::State& state) {
    if (testVideo().empty()) return state.SkipWithError("ffmpeg could not make the test video");
    const std::string target = testVideo() + ".ours.mov";
    for (auto _ : state)
        if (!remuxFile(testVideo(), target).ok) state.SkipWithError("remux failed");
}
BENCHMARK(BM_Remux)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_FfmpegCopy(benchmark::State& state) {
    if (testVideo().empty()) return state.SkipWithError("ffmpeg could not make the test video");
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -i '" + testVideo() + "' -c copy -f mov '" + testVideo() + ".ffmpeg.mov'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
