// Many instances of both processors in one process, as a DAW with a busy
// session has them: 64 of each created and destroyed in quick succession, their
// editors opened, painted and closed, blocks processed on an audio thread of the
// test's own, while the guest rings are removed and made again and a private
// jackd with tq-bridge comes and goes. Nothing may crash (and, in the
// AddressSanitizer build, nothing may leak) and the audio thread may neither
// allocate nor lock.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "call/clock.h"
#include "call/mapping.h"
#include "call/name.h"
#include "call/writer.h"
#include "hal/hal.h"
#include "receive/receive_processor.h"
#include "send/send_processor.h"
#include "tests/hal/jack_processes.h"
#include "tests/plugin/audio_thread_check.h"

namespace {

using tq::ReceiveProcessor;
using tq::SendProcessor;

constexpr int kBlock = 256;
constexpr double kRate = 48000;

// The host's audio thread: round after round it runs one block through every
// processor handed to it, then waits a little as for the next period.
class AudioThread {
public:
    AudioThread() : thread([this] { run(); }) {}
    ~AudioThread() {
        quit.store(true);
        thread.join();
    }

    // Message thread. Returns once the processor has run at least one block.
    void add(juce::AudioProcessor* p) {
        for (auto& slot : slots) {
            juce::AudioProcessor* none = nullptr;
            if (slot.compare_exchange_strong(none, p)) return waitForTwoRounds();
        }
        FAIL() << "more processors than slots";
    }
    // Message thread. Returns once the audio thread no longer uses the processor.
    void remove(juce::AudioProcessor* p) {
        for (auto& slot : slots)
            if (slot.load() == p) slot.store(nullptr);
        waitForTwoRounds();
    }

    uint64_t blocks() const { return processed.load(); }

private:
    void waitForTwoRounds() {
        const uint64_t from = rounds.load();
        for (int i = 0; i < 10000 && rounds.load() < from + 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(rounds.load(), from + 2) << "the audio thread stopped";
    }

    void run() {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        uint64_t frame = 0;
        while (!quit.load()) {
            for (auto& slot : slots) {
                auto* p = slot.load(std::memory_order_acquire);
                if (p == nullptr) continue;
                for (int i = 0; i < kBlock; ++i) {
                    const float x = 0.25f * std::sin(static_cast<float>(frame + i) * 0.0577f);
                    buffer.setSample(0, i, x);
                    buffer.setSample(1, i, -x);
                }
                {
                    tq::test::AudioScope audio;
                    p->processBlock(buffer, midi);
                }
                processed.fetch_add(1);
            }
            frame += kBlock;
            rounds.fetch_add(1, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::array<std::atomic<juce::AudioProcessor*>, 32> slots{};
    std::atomic<uint64_t> rounds{0};
    std::atomic<uint64_t> processed{0};
    std::atomic<bool> quit{false};
    std::thread thread;
};

// TQ Call's side of the guest rings: maps, names and writes them, and now and
// then removes one and makes it again.
class GuestRings {
public:
    void write() {
        std::vector<float> left(kBlock, 0.1f), right(kBlock, -0.1f);
        for (int g = 0; g < 4; ++g) {
            auto& m = maps[static_cast<size_t>(g)];
            if (m.shared == nullptr && !m.open(tq::call::inName(g + 1))) continue;
            writers[static_cast<size_t>(g)].write(*m.shared, left.data(), right.data(), kBlock, kRate);
        }
    }
    void remake(int guest) {
        const char* name = tq::call::inName(guest);
        shm_unlink(name);
        auto& m = maps[static_cast<size_t>(guest - 1)];
        m.close();
        writers[static_cast<size_t>(guest - 1)].forget();
        ASSERT_TRUE(m.open(name));
        tq::call::setName(m.shared, ("Guest " + std::to_string(guest)).c_str());
    }

private:
    std::array<tq::call::Mapping, 4> maps;
    std::array<tq::call::Writer, 4> writers;
};

void set(juce::AudioProcessorValueTreeState& tree, const char* id, float value) {
    auto* p = tree.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

// Lets timers and asynchronous updates run on this (the message) thread.
void runMessages(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// One host-side instance: the processor, prepared and playing, and maybe its editor.
template <typename Processor>
struct Instance {
    explicit Instance(AudioThread& audio) : audio(audio) {
        processor.prepareToPlay(kRate, kBlock);
    }
    ~Instance() {
        editor.reset();
        audio.remove(&processor);
        processor.releaseResources();
    }
    void play() { audio.add(&processor); }
    void openEditor() {
        editor.reset(processor.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->createComponentSnapshot(editor->getLocalBounds());
    }

    AudioThread& audio;
    Processor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST(PluginChurn, ManyInstancesComeAndGoWhileRingsAndDevicesChange) {
    tqtest::JackServer server;  // names the private server for every JACK client from here on
    std::unique_ptr<tqtest::BridgeProcess> bridge;
    AudioThread audio;
    GuestRings rings;
    constexpr int kRounds = 8, kPerRound = 8;
    // Mostly guest rings and the studio ring; bridge devices (a JACK client each) for a few.
    constexpr float kSources[kPerRound] = {16, 0, 17, 1, 18, 16, 19, 17};
    constexpr float kDestinations[kPerRound] = {17, 1, 0, 17, 2, 0, 17, 0};
    int bridgeRunning = 0;  // bridge links seen running while tq-bridge was up

    for (int round = 0; round < kRounds; ++round) {
        if (round == 2) {
            ASSERT_TRUE(server.start()) << "jackd did not come up";
            bridge = std::make_unique<tqtest::BridgeProcess>(std::vector<std::string>{"--channels", "1,2"});
            ASSERT_TRUE(tqtest::eventually([] { return tq::hal::current().deviceForUid("TQBridge_2") != 0; }));
        }
        if (round == 5) bridge.reset();
        if (round == 6) server.stop();
        rings.remake(1 + round % 4);
        rings.write();

        std::vector<std::unique_ptr<Instance<ReceiveProcessor>>> receivers;
        std::vector<std::unique_ptr<Instance<SendProcessor>>> senders;
        for (int i = 0; i < kPerRound; ++i) {
            auto& r = *receivers.emplace_back(std::make_unique<Instance<ReceiveProcessor>>(audio));
            set(r.processor.parameters, "src", kSources[i]);
            set(r.processor.parameters, "mode", static_cast<float>(i % 2));
            r.play();
            auto& s = *senders.emplace_back(std::make_unique<Instance<SendProcessor>>(audio));
            set(s.processor.parameters, "dest", kDestinations[i]);
            s.play();
            if (i % 2 == 0) {
                r.openEditor();
                s.openEditor();
            }
        }
        for (auto& r : receivers) r->processor.link.timerCallback();  // open bridge devices now, not in 500 ms
        for (auto& s : senders) s->processor.link.timerCallback();
        rings.write();
        runMessages(40);

        // Automation while playing: every receiver moves to the next guest, every sender switches off and on.
        for (auto& r : receivers) set(r->processor.parameters, "src", static_cast<float>(16 + round % 4));
        for (auto& s : senders) set(s->processor.parameters, "on", 0.0f);
        for (auto& s : senders) set(s->processor.parameters, "on", 1.0f);
        for (auto& r : receivers) EXPECT_EQ(r->processor.callLink.active.load(), 1 + round % 4);
        if (bridge != nullptr)
            for (auto& s : senders) bridgeRunning += s->processor.link.running.load() ? 1 : 0;
        runMessages(40);

        // More automation: levels, the mode and the destination move, gliding and fading on the audio thread.
        const float level = round % 2 == 0 ? -6.0f : 3.0f;
        for (auto& r : receivers) {
            set(r->processor.parameters, "gain", level);
            set(r->processor.parameters, "mode", 1.0f - r->processor.modeValue->load());
        }
        for (auto& s : senders) {
            set(s->processor.parameters, "gain", level);
            set(s->processor.parameters, "dest", kDestinations[(round + 1) % kPerRound]);
        }
        rings.write();
        runMessages(40);

        // Torn down in another order than made, editors first where open.
        for (size_t i = 0; i < receivers.size(); ++i) {
            receivers[receivers.size() - 1 - i].reset();
            senders[i].reset();
        }
    }

    EXPECT_GE(audio.blocks(), 2u * kRounds * kPerRound);
    EXPECT_GT(bridgeRunning, 0) << "no sender reached a bridge device";
    const auto counts = tq::test::audioThreadCounts();
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
}

}  // namespace
