/*
 * Rewraps pass through a queue in a State shared by the main thread and one worker. start() queues
 * a job, run() calls the exporter for it without the lock and puts the outcome in `done`, and
 * deliver() logs it on the main thread. The default exporter, remuxFile(), lets copyStreams()
 * write a temporary file and renames it only on success. The mutex guards the queue, `done` and
 * two flags, while the atomic stop flag can reach an export in progress. waitAll() and finish()
 * call deliver() themselves, so their log lines need no turn of the main loop.
 */
#include "app/remux.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/log.h"
#include "app/main_loop.h"
#include "app/utf8.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace tq::app {

namespace {

// The strict size test means a string that is nothing but the ending does not match: ".mp4" alone
// gives false, "a.mp4" gives true. It also keeps the subtraction from wrapping.
bool endsWith(const std::string& s, const char* end) {
    const std::string e(end);
    return s.size() > e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// What the log says stays when the rewrap into `target` fails.
const char* kept(const std::string& target) { return endsWith(target, ".mkv") ? ".webm" : ".mp4"; }

}  // namespace

bool rewrapped(const std::string& path) { return endsWith(path, ".mp4") || endsWith(path, ".webm"); }

// A dot counts as the start of an extension only inside the last path component and not as its
// first character. "/v.1/clip" (slash 4, dot 2) becomes "/v.1/clip.mov", and "/v/.clip" (slash 2,
// dot 3) becomes "/v/.clip.mov".
std::string moviePathFor(const std::string& source) {
    const auto slash = source.rfind('/');
    const auto dot = source.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExt ? source.substr(0, dot) : source) + (endsWith(source, ".webm") ? ".mkv" : ".mov");
}

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Beside the target, hidden, and short enough for the file system whatever the target's name.
std::string temporaryPathFor(const std::string& target) {
    // The process id separates two running copies of the program and the counter separates calls
    // within one, so parallel exports to one target never share a temporary file.
    static std::atomic<unsigned> counter{0};
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // At most 1 + 200 + 6 + 10 + 1 + 10 = 228 bytes, below the usual limit of 255. Staying in the
    // target's folder keeps the final rename within one file system.
    return dir + "." + std::string(utf8Prefix(fileName(target), 200)) + ".part-" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

// FFmpeg polls this during blocking input and output; a nonzero result makes the call give up with
// AVERROR_EXIT.
int interrupted(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; }

struct Input {
    AVFormatContext* ctx = nullptr;
    ~Input() { avformat_close_input(&ctx); }
};

// Freeing an output context does not close its file, so the destructor closes it first. After a
// successful copy `pb` is already null and closing again does nothing.
struct Output {
    AVFormatContext* ctx = nullptr;
    ~Output() {
        if (ctx) {
            avio_closep(&ctx->pb);
            avformat_free_context(ctx);
        }
    }
};

struct Packet {
    AVPacket* pkt = av_packet_alloc();
    ~Packet() { av_packet_free(&pkt); }
};

RemuxOutcome fail(std::string error) { return {false, false, std::move(error)}; }

// FFmpeg's QuickTime writer lists Opus (the audio browsers record into MP4)
// among its codecs but refuses it when it writes the header: Opus goes into
// MP4 only. Such a track is left out like any other the movie cannot hold.
bool holds(const AVOutputFormat* format, AVCodecID codec) {
    // The query answers 1 for yes, 0 for no and a negative code when the format cannot tell; only
    // a clear yes counts.
    if (avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 1) return false;
    return !(codec == AV_CODEC_ID_OPUS && std::strcmp(format->name, "mov") == 0);
}

// Runs in a fixed order: open the source, choose the tracks, write the header, copy packets, check
// the counts, write the trailer, close. Every failure returns early and the guards' destructors
// close both files, so remuxFile() can rename or unlink the temporary file afterwards.
RemuxOutcome copyStreams(const std::string& source, const std::string& target, const std::string& temporary,
                         const std::atomic<bool>* stop) {
    const AVIOInterruptCB callback{stop ? interrupted : nullptr, const_cast<std::atomic<bool>*>(stop)};
    Input in;
    // Allocated by hand so that the interrupt callback is in place before the open, which can
    // itself block. If the open fails, FFmpeg frees the context and nulls the pointer, which
    // leaves the guard nothing to free.
    if (!(in.ctx = avformat_alloc_context())) return fail(avError(AVERROR(ENOMEM)));
    in.ctx->interrupt_callback = callback;
    int r = avformat_open_input(&in.ctx, source.c_str(), nullptr, nullptr);
    if (r < 0) return fail(avError(r));
    if ((r = avformat_find_stream_info(in.ctx, nullptr)) < 0) return fail(avError(r));

    Output out;
    // The temporary name has no extension of the target's: the format is named.
    const char* format = target.size() > 4 && target.compare(target.size() - 4, 4, ".mkv") == 0 ? "matroska" : "mov";
    if ((r = avformat_alloc_output_context2(&out.ctx, nullptr, format, temporary.c_str())) < 0)
        return fail(avError(r));

    // Streams the movie cannot hold (data tracks, unknown codecs) are left out,
    // as a pass-through export does.
    std::vector<int> map(in.ctx->nb_streams, -1);
    // Both are indexed by input stream, like `map`, whose -1 marks a track that is not copied.
    // `expected` stays 0 when the container gives no frame count.
    std::vector<int64_t> expected(in.ctx->nb_streams, 0), seen(in.ctx->nb_streams, 0);
    int mapped = 0;
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVStream* s = in.ctx->streams[i];
        const auto type = s->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (!holds(out.ctx->oformat, s->codecpar->codec_id)) continue;
        AVStream* o = avformat_new_stream(out.ctx, nullptr);
        if (!o) return fail(avError(AVERROR(ENOMEM)));
        if ((r = avcodec_parameters_copy(o->codecpar, s->codecpar)) < 0) return fail(avError(r));
        // The tag belongs to the source container and may be invalid in the target; 0 lets the
        // writer choose its own.
        o->codecpar->codec_tag = 0;
        // Only a hint: writing the header may replace it, so packets are later rescaled to
        // whatever the output stream then holds.
        o->time_base = s->time_base;
        o->disposition = s->disposition;
        av_dict_copy(&o->metadata, s->metadata, 0);
        // Output indexes have no gaps: video, data, audio gives {0, -1, 1}.
        map[i] = mapped++;
        expected[i] = s->nb_frames;
    }
    if (mapped == 0) return fail("no hay ninguna pista que copiar");

    out.ctx->interrupt_callback = callback;
    if ((r = avio_open2(&out.ctx->pb, temporary.c_str(), AVIO_FLAG_WRITE, &callback, nullptr)) < 0)
        return fail(avError(r));
    if ((r = avformat_write_header(out.ctx, nullptr)) < 0) {
        // Usually a codec the movie format refuses (FFmpeg keeps Opus to MP4):
        // name the tracks so the log line says which.
        std::string tracks;
        for (unsigned i = 0; i < out.ctx->nb_streams; ++i)
            tracks += std::string(i ? ", " : "") + avcodec_get_name(out.ctx->streams[i]->codecpar->codec_id);
        return fail(avError(r) + "; pistas: " + tracks);
    }

    Packet p;
    if (!p.pkt) return fail(avError(AVERROR(ENOMEM)));
    for (;;) {
        if (stop && stop->load()) return fail(avError(AVERROR_EXIT));
        r = av_read_frame(in.ctx, p.pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) return fail(avError(r));
        const int index = p.pkt->stream_index;
        // Tested before the track lookup, so a corrupt packet fails the export even when its track
        // is left out.
        if ((p.pkt->flags & AV_PKT_FLAG_CORRUPT) != 0) {
            av_packet_unref(p.pkt);
            return fail("paquete dañado en la pista " + std::to_string(index));
        }
        // Some demuxers add streams while reading. Their indexes lie past the end of `map`, which
        // was sized before the loop, and their packets are skipped.
        if (index < 0 || index >= static_cast<int>(map.size()) || map[index] < 0) {
            av_packet_unref(p.pkt);
            continue;
        }
        ++seen[index];
        // Timestamps count ticks of the stream's time base: 3000 ticks of 1/90000 s become 20
        // ticks of 1/600 s.
        av_packet_rescale_ts(p.pkt, in.ctx->streams[index]->time_base, out.ctx->streams[map[index]]->time_base);
        p.pkt->stream_index = map[index];
        // The byte position refers to the source file; -1 marks it unknown for the new one.
        p.pkt->pos = -1;
        // Takes over the packet's data and leaves the packet blank, even on error, so this path
        // needs no unref before the next read.
        if ((r = av_interleaved_write_frame(out.ctx, p.pkt)) < 0) return fail(avError(r));
    }
    // A demuxer can meet the end of a cut file as a plain end of file: the
    // sample tables say how many packets each track should have had.
    if (in.ctx->pb && in.ctx->pb->error < 0) return fail(avError(in.ctx->pb->error));
    // Only a shortfall fails: 298 packets seen of 300 expected is an incomplete track. Tracks with
    // no known count pass unchecked.
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i] >= 0 && expected[i] > 0 && seen[i] < expected[i])
            return fail("el vídeo está incompleto (pista " + std::to_string(i) + ": " + std::to_string(seen[i]) +
                        " de " + std::to_string(expected[i]) + " paquetes)");

    // The trailer completes the file, including the index a QuickTime movie needs for playback, so
    // it must be written before the close.
    if ((r = av_write_trailer(out.ctx)) < 0) return fail(avError(r));
    // Closing flushes buffered bytes, so a full disk may show only now. The destructor would
    // discard that error, and the rename would then publish a short file.
    if ((r = avio_closep(&out.ctx->pb)) < 0) return fail(avError(r));
    return {true, false, {}};
}

}  // namespace

// The target is touched only by the rename, which replaces an existing file in one step; after any
// failure an older file there is still intact.
RemuxOutcome remuxFile(const std::string& source, const std::string& target, const std::atomic<bool>* stop) {
    static std::once_flag quiet;
    // The log level is global to FFmpeg in this process, so it silences its other users too.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    const std::string temporary = temporaryPathFor(target);
    RemuxOutcome outcome = copyStreams(source, target, temporary, stop);
    if (outcome.ok && std::rename(temporary.c_str(), target.c_str()) != 0) outcome = fail(avError(AVERROR(errno)));
    if (!outcome.ok) {
        // Harmless when the copy failed before creating the file.
        unlink(temporary.c_str());
        // Decided by the flag and not by the error code, so any failure that comes once the flag
        // is set counts as stopped.
        outcome.stopped = stop && stop->load();
    }
    return outcome;
}

// The worker holds a strong reference, so this outlives Remux if the thread is left behind. Posted
// deliveries hold weak ones and do nothing once it is gone.
struct Remux::State : std::enable_shared_from_this<State> {
    struct Job {
        std::string source, target;
    };
    struct Done {
        std::string target;
        RemuxOutcome outcome;
    };
    Log* log = nullptr;  // main thread only
    int pending = 0;     // main thread only: started, not yet logged
    // Set before the worker exists and not changed afterwards, so it is called without the mutex.
    Exporter exporter;
    std::thread worker;  // main thread only
    // Atomic because the exporter reads it while it runs, without holding the mutex.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // Serves both sides: the worker waits on it for jobs or closing, the main thread for the
    // exports to end. Hence notify_all, with each waiter testing its own condition.
    std::condition_variable changed;
    std::deque<Job> queue;  // under mutex
    bool busy = false;      // under mutex: an export is running
    bool closing = false;   // under mutex: the worker ends once the queue is empty
    std::deque<Done> done;  // under mutex

    // The worker: one export at a time, in the order started.
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return closing || !queue.empty(); });
            // Closing alone does not end the loop: jobs still queued are run first, so whoever
            // closes must clear the queue to drop them.
            if (queue.empty()) return;
            Job job = std::move(queue.front());
            queue.pop_front();
            // Set under the same lock as the pop. Otherwise a waiter could see an empty queue and
            // no running export while this job was in between.
            busy = true;
            // Released for the whole export, so start() can queue more jobs without blocking the
            // main thread.
            lock.unlock();
            RemuxOutcome outcome = exporter(job.source, job.target, stop);
            lock.lock();
            // Cleared under the same lock that stores the outcome: a waiter that sees the worker
            // idle will also find the result in `done`.
            busy = false;
            done.push_back({std::move(job.target), std::move(outcome)});
            changed.notify_all();
            MainLoop::post([weak = weak_from_this()] {
                if (auto alive = weak.lock()) alive->deliver();
            });
        }
    }

    // Main thread only. The swap hands each outcome over once, so a posted call that comes after
    // waitAll() or finish() has emptied `done` finds nothing to log. Logging happens outside the
    // lock and does not hold up the worker.
    void deliver() {
        std::deque<Done> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.swap(done);
        }
        for (auto& d : ready) {
            --pending;
            if (!log) continue;
            if (d.outcome.ok)
                log->writef("vídeo listo para DaVinci: %s", fileName(d.target).c_str());
            else if (d.outcome.stopped)
                log->writef("reempaquetado detenido al salir (%s): se queda el %s", fileName(d.target).c_str(),
                            kept(d.target));
            else
                log->writef("no se pudo reempaquetar (%s): se queda el %s", d.outcome.error.c_str(), kept(d.target));
        }
    }
};

Remux::Remux(Log& log, Exporter exporter) : state(std::make_shared<State>()) {
    state->log = &log;
    state->exporter = exporter ? std::move(exporter)
                               : [](const std::string& source, const std::string& target,
                                    const std::atomic<bool>& stop) { return remuxFile(source, target, &stop); };
}

Remux::~Remux() {
    // Cleared first so that no later delivery writes to a log that may be gone; deliver() checks
    // for null.
    state->log = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->queue.clear();
        state->stop = true;
        state->closing = true;
    }
    state->changed.notify_all();
    // Has no time limit: it lasts until the exporter notices the stop flag. After finish() the
    // thread is no longer joinable and this is skipped.
    if (state->worker.joinable()) state->worker.join();
}

void Remux::start(const std::string& mp4, const std::string& target) {
    if (!av_guess_format("mov", nullptr, nullptr)) {
        state->log->writef("no se puede reempaquetar el vídeo (se queda el %s)", kept(target));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // After finish() new requests are ignored without a log line.
        if (state->closing) return;
        // A running export has already left the queue, so a new request for its target is queued
        // behind it. A replaced request adds nothing to `pending`, because the two produce one
        // outcome.
        for (State::Job& queued : state->queue)
            if (queued.target == target) {
                queued.source = mp4;  // not started yet: the newer request takes its place
                return;
            }
        state->queue.push_back({mp4, target});
    }
    ++state->pending;
    state->changed.notify_all();
    // The thread is created by the first request and reused for the later ones.
    if (state->worker.joinable()) return;
    try {
        state->worker = std::thread([s = state] { s->run(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->queue.clear();
        }
        // Creation is tried only while no worker exists, so no export can be running and
        // everything counted was in the queue just cleared.
        state->pending = 0;
        state->log->writef("no se puede reempaquetar el vídeo (se queda el %s)", kept(target));
    }
}

void Remux::waitAll() {
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [this] { return state->queue.empty() && !state->busy; });
    }
    state->deliver();
}

// Waits for at most `grace` plus `kUnwind`: with a grace of 500 ms, 2.5 s in all.
void Remux::finish(std::chrono::milliseconds grace) {
    constexpr std::chrono::seconds kUnwind{2};  // a stopped export normally ends within milliseconds
    bool idle = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait_for(lock, grace, [this] { return state->queue.empty() && !state->busy; });
        // Dropped jobs never reach the worker, so their outcomes are made here; deliver() then
        // logs them and counts them down like the others.
        for (State::Job& dropped : state->queue)
            state->done.push_back({std::move(dropped.target), RemuxOutcome{false, true, "detenido"}});
        state->queue.clear();
        // The queue is empty by now, so only a running export could still read the flag.
        state->stop = state->busy;
        state->closing = true;
        state->changed.notify_all();
        idle = state->changed.wait_for(lock, kUnwind, [this] { return !state->busy; });
    }
    if (state->worker.joinable()) {
        // A worker stuck in a system call is left behind: quitting must not wait for it.
        if (idle)
            state->worker.join();
        else
            state->worker.detach();
    }
    // An export left behind has no outcome yet, so pending() still counts it.
    state->deliver();
}

int Remux::pending() const { return state->pending; }

}  // namespace tq::app
