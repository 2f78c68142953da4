// Recording receiver and remux speed, each beside its plain reference:
// - chunk handling of 1 MiB pieces (field reads, strict base64 decode,
//   positional write, acknowledgement) against a plain pwrite of the same
//   bytes to the same disk; goal: at least half its throughput;
// - intake of 32 KiB pieces arriving as fast as they can, with the
//   acknowledgement delay (piece taken to its acknowledgement delivered):
//   with no sync, with a sync after every piece, and with the group commit;
//   goal: the group commit at least 100 MB/s and near a sync every 16
//   pieces, every acknowledgement within 50 ms;
// - claiming the names of N new uploads in one folder; goal: linear in N;
// - the remux of a test MP4 against `ffmpeg -c copy` of the same file;
//   goal: no slower.
// All timed on the wall clock: the ffmpeg command runs in a child process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/base64.h"
#include "app/file_claims.h"
#include "app/log.h"
#include "app/main_loop.h"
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

enum class Durability { none, everyPiece, groupCommit, every16 };

// 32 KiB pieces of one WAV take, taken as fast as they come; the main loop
// turns between pieces, as it does between the page's messages.
void BM_Intake(benchmark::State& state) {
    const auto mode = static_cast<Durability>(state.range(0));
    constexpr size_t kSmall = 32 << 10;
    tq::test::TempDir dir;
    Settings settings(dir / "settings.ini");
    Log log;
    Sessions sessions(settings, log, dir / "sessions.json", dir / "root");
    tq::test::RecordingPage page;
    tq::test::RecordingUi ui;
    SyncWorker::SyncFile sync = SyncWorker::dataSync;
    if (mode != Durability::groupCommit) sync = [](int) { return 0; };
    RecordingReceiver receiver(page, ui, log, sessions, sync);

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> taken;
    double worst = 0, total = 0;
    size_t acked = 0;
    const auto source = receiver.addSource([&](const Json& acks) {
        const auto now = Clock::now();
        for (const Json& a : acks) {
            const double ms = std::chrono::duration<double, std::milli>(now - taken[a["seq"].get<size_t>()]).count();
            worst = std::max(worst, ms);
            total += ms;
            ++acked;
        }
    });
    const std::string bytes = payload().substr(0, kSmall);
    RecordingPiece piece;
    piece.gid = "g1";
    piece.take = "Toma 1";
    piece.kind = "wav";
    piece.ext = "wav";
    piece.name = "Ana";
    piece.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
    piece.size = bytes.size();
    int fd = -1;  // the bench's own descriptor of the file, for its own syncs
    for (auto _ : state) {
        piece.seq = taken.size();
        taken.push_back(Clock::now());
        if (!receiver.take(source, piece)) return state.SkipWithError("piece refused");
        if (mode == Durability::everyPiece || (mode == Durability::every16 && taken.size() % 16 == 0)) {
            if (fd < 0) fd = ::open((dir / "root/Sin programar/Ana - Toma 1.wav").c_str(), O_RDWR | O_CLOEXEC);
            if (fdatasync(fd) != 0) return state.SkipWithError("fdatasync failed");
        }
        while (MainLoop::iterate()) {
        }
        piece.off = (piece.off + kSmall) % kWrap;
    }
    receiver.flushAcks();
    if (fd >= 0) ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmall));
    state.counters["ack_max_ms"] = worst;
    state.counters["ack_mean_ms"] = acked ? total / static_cast<double>(acked) : 0;
    if (acked != taken.size()) state.SkipWithError("a piece was never acknowledged");
}
BENCHMARK(BM_Intake)
    ->ArgName("durability")
    ->Arg(static_cast<int>(Durability::none))
    ->Arg(static_cast<int>(Durability::everyPiece))
    ->Arg(static_cast<int>(Durability::every16))
    ->Arg(static_cast<int>(Durability::groupCommit))
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();

// The names of N new uploads claimed in one folder (each claim synced).
void BM_ClaimNewUploads(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        tq::test::TempDir dir;
        FileClaims claims;
        for (int i = 0; i < n; ++i)
            claims.fileName(dir.path(), "Invitado " + std::to_string(i) + " - Toma 1.wav", "g" + std::to_string(i) + "|Toma 1|wav");
    }
}
BENCHMARK(BM_ClaimNewUploads)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
