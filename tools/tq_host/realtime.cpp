/*
 * Plays an input signal through a plug-in at the pace of real time and returns what came out. The
 * calling thread sizes the result vectors, starts an audio thread that fills, processes, records
 * and sleeps block by block, and pumps the message loop until that thread sets `done`. The result
 * needs no lock because the caller leaves it alone between starting the thread and joining it. A
 * signal handler can end the loop through one process-wide flag, read before each block.
 */
#include "tools/tq_host/realtime.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>

#include "tools/common/audio_priority.h"

namespace tq::host {
namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void requestStop(int) { stopRequested.store(true); }

timespec toTimespec(double seconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    // The fraction left after the whole seconds: 2.25 s becomes 2 s and 250000000 ns.
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    return ts;
}

double clockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double monotonic() { return clockSeconds(CLOCK_MONOTONIC); }

}  // namespace

void stopOnSignals() {
    struct sigaction action{};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

RunResult runRealtime(juce::AudioPluginInstance& plugin, const Signal& input, double rate, int block,
                      double seconds) {
    const auto frames = static_cast<long long>(std::llround(seconds * rate));
    RunResult result;
    result.left.assign(static_cast<size_t>(frames), 0.0f);
    result.right.assign(static_cast<size_t>(frames), 0.0f);
    // Rounded up so that a partial last block gets a time too: 1000 frames in blocks of 256 need
    // (1000 + 255) / 256 = 4 entries.
    result.blockTimes.assign(static_cast<size_t>((frames + block - 1) / block), 0.0);
    result.wallOffset = clockSeconds(CLOCK_REALTIME) - monotonic();

    const int channels = std::max({plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1});
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    std::atomic<bool> done{false};
    long long recorded = 0;

    const double first = monotonic();
    std::printf("tq-host: running from %.6f s\n", first);
    std::fflush(stdout);
    std::thread audio([&] {
        result.realtime = tools::makeAudioThreadRealtime(result.realtimeRefused);
        double next = first;
        for (long long start = 0; start < frames && !stopRequested.load(); start += block) {
            const int n = static_cast<int>(std::min<long long>(block, frames - start));
            // The last argument keeps the storage already allocated, so a shorter final block does
            // not allocate here.
            buffer.setSize(channels, n, false, false, true);
            input.fill(buffer, start, n);
            result.blockTimes[static_cast<size_t>(start / block)] = monotonic();
            plugin.processBlock(buffer, midi);
            for (int i = 0; i < n; ++i) {
                result.left[static_cast<size_t>(start + i)] = buffer.getSample(0, i);
                // With a single channel the index is min(1, 0) = 0, so both sides record the same
                // samples.
                result.right[static_cast<size_t>(start + i)] = buffer.getSample(std::min(1, channels - 1), i);
            }
            recorded = start + n;
            // Deadlines add up from `first`, not from the current time, so a late block does not
            // shift the ones after it. Once behind, the absolute sleep returns at once and the
            // loop catches up.
            next += static_cast<double>(block) / rate;
            if (monotonic() > next) ++result.late;
            const timespec until = toTimespec(next);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        }
        done = true;
    });
    while (!done) juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    audio.join();
    // A signal may have ended the run early: drop the zeros that were never overwritten.
    result.left.resize(static_cast<size_t>(recorded));
    result.right.resize(static_cast<size_t>(recorded));
    result.blockTimes.resize(static_cast<size_t>((recorded + block - 1) / block));
    return result;
}

}  // namespace tq::host
