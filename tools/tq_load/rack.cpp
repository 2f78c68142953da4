/*
 * Loads each member into a slot on the calling thread, then gives all slots to one audio thread
 * that fills, processes and checks them in order, block after block, sleeping to an absolute
 * deadline in between. Meanwhile the caller runs the JUCE message loop and samples memory until
 * the audio thread sets the done flag. The two threads write different fields of the result, so
 * they need no lock. The load sums and the slots are read again only after the join.
 */
#include "tools/tq_load/rack.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/common/audio_priority.h"
#include "tools/tq_host/loader.h"
#include "tools/tq_host/params.h"
#include "tools/tq_host/signal.h"
#include "tools/tq_load/sine_breaks.h"

namespace tq::load {
namespace {

double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The second number in statm is the resident size in pages: 25600 pages of 4096 bytes give 100
// MiB. An unreadable file gives 0.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Slot {
    std::unique_ptr<host::LoadedPlugin> plugin;
    host::Signal input;
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    std::unique_ptr<SineBreaks> breaks;  // null when the output is not checked
};

}  // namespace

bool runRack(const std::vector<Member>& members, double rate, int block, double runSeconds, double settle,
             RackResult& result, std::string& error) {
    std::vector<Slot> slots(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        auto& s = slots[i];
        s.plugin = std::make_unique<host::LoadedPlugin>(m.bundle, rate, block, error);
        auto* p = s.plugin->get();
        if (p == nullptr) return false;
        p->setRateAndBufferSizeDetails(rate, block);
        p->prepareToPlay(rate, block);
        // Raw values are converted first because setValueNotifyingHost takes a normalised value
        // from 0 to 1.
        for (const auto& [id, raw] : m.params) {
            auto* parameter = host::findParameter(*p, id);
            if (parameter == nullptr) return error = m.bundle + " has no parameter " + id, false;
            parameter->setValueNotifyingHost(host::normalisedFor(*parameter, raw));
        }
        if (!s.input.load("", m.inputHz, rate, error)) return false;
        // processBlock works in place, so the buffer needs the larger of the two channel counts: 1
        // in and 2 out take 2. At least one is kept because the break check reads channel 0.
        const int channels = std::max({p->getTotalNumInputChannels(), p->getTotalNumOutputChannels(), 1});
        s.buffer = std::make_unique<juce::AudioBuffer<float>>(channels, block);
        if (m.expectHz > 0) s.breaks = std::make_unique<SineBreaks>(m.expectHz, rate, settle);
    }

    // The loop runs whole blocks, so it may pass this count: 10 s at 48000 Hz is 480000 frames,
    // which takes 938 blocks of 512.
    const auto frames = static_cast<long long>(std::llround(runSeconds * rate));
    const auto settleFrames = static_cast<long long>(settle * rate);
    const double period = block / rate;
    std::atomic<bool> done{false};
    double loadSum = 0;
    long long loadBlocks = 0;

    std::thread audio([&] {
        result.realtime = tools::makeAudioThreadRealtime(result.realtimeRefused);
        juce::MidiBuffer midi;
        const double cpuStart = seconds(CLOCK_THREAD_CPUTIME_ID);
        double next = seconds(CLOCK_MONOTONIC);
        for (long long start = 0; start < frames; start += block) {
            const double begin = seconds(CLOCK_MONOTONIC);
            for (auto& s : slots) {
                auto& buffer = *s.buffer;
                s.input.fill(buffer, start, block);
                s.plugin->get()->processBlock(buffer, midi);
                if (s.breaks) s.breaks->push(buffer.getReadPointer(0), block);
            }
            // 1 means the whole period was used: 2.5 ms of work on a 10 ms block gives 0.25.
            const double load = (seconds(CLOCK_MONOTONIC) - begin) / period;
            if (start >= settleFrames) {
                loadSum += load;
                ++loadBlocks;
                result.maxLoad = std::max(result.maxLoad, load);
            }
            // The deadline advances from the previous deadline, not from the present time, so one
            // slow block does not shift the schedule. A deadline already past makes the sleep
            // return at once, which lets the rack catch up.
            next += period;
            if (seconds(CLOCK_MONOTONIC) > next) ++result.late;
            timespec until{};
            until.tv_sec = static_cast<time_t>(next);
            until.tv_nsec = static_cast<long>((next - static_cast<double>(until.tv_sec)) * 1e9);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        }
        result.cpuSeconds = seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        done = true;
    });
    const double started = seconds(CLOCK_MONOTONIC);
    double nextSample = started + 1;
    while (!done) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        const double now = seconds(CLOCK_MONOTONIC);
        if (now < nextSample) continue;
        nextSample += 1;
        const double rss = residentMiB();
        if (now - started >= settle) {
            // Zero means that no sample has been taken since settling, so the first one is kept.
            if (result.rssSettled == 0) result.rssSettled = rss;
            result.rssMax = std::max(result.rssMax, rss);
        }
    }
    audio.join();
    result.rssEnd = residentMiB();
    // No block is counted when the run ends before settling does; the mean is then 0 instead of a
    // division by zero.
    result.meanLoad = loadBlocks > 0 ? loadSum / static_cast<double>(loadBlocks) : 0;

    for (size_t i = 0; i < members.size(); ++i) {
        MemberResult r;
        auto* p = slots[i].plugin->get();
        if (auto* parameter = host::findParameter(*p, members[i].route))
            r.route = parameter->getCurrentValueAsText().toStdString();
        if (slots[i].breaks) {
            r.soundedAt = slots[i].breaks->soundedAt();
            r.breaks = slots[i].breaks->breaks();
            r.level = slots[i].breaks->level();
        }
        result.members.push_back(r);
    }
    return true;
}

}  // namespace tq::load
