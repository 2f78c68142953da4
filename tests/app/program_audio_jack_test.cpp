// ProgramAudio on a private jackd (dummy driver at 44100 Hz, 512-frame
// periods): guest and studio rings written at 48000 Hz in 10 ms blocks reach a
// device of the test's own (a client with two terminal input ports, as a sound
// card shows itself) at the right pitch, the studio only when chosen; the
// server's period stays what it was; and the switcher sound comes back by
// itself after the server was killed and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "../call/shm_name.h"
#include "app/program_audio.h"
#include "app/log.h"
#include "app/program_outputs.h"
#include "app/settings.h"
#include "call/mapping.h"
#include "call/writer.h"
#include "hal/hal.h"
#include "tests/hal/jack_processes.h"

using namespace tq;

namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 512;
constexpr size_t kCapture = kRate * 2;  // frames kept per channel

// The device: what reaches its two ports while `recording` is set.
struct Speakers {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::vector<float> taken[2] = {std::vector<float>(kCapture), std::vector<float>(kCapture)};
    std::atomic<size_t> frames{0};
    std::atomic<bool> recording{false};

    static int process(jack_nframes_t n, void* arg) {
        auto* s = static_cast<Speakers*>(arg);
        if (!s->recording.load()) return 0;
        const size_t at = s->frames.load();
        const size_t count = std::min<size_t>(n, kCapture - at);
        for (int c = 0; c < 2; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(s->ports[c], n));
            std::copy(in, in + count, s->taken[c].begin() + static_cast<long>(at));
        }
        s->frames.store(at + count);
        return 0;
    }
    bool open() {
        client = jack_client_open("tqspeakers", JackNoStartServer, nullptr);
        if (client == nullptr) return false;
        jack_set_process_callback(client, process, this);
        for (int c = 0; c < 2; ++c)
            ports[c] = jack_port_register(client, c == 0 ? "playback_1" : "playback_2", JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput | JackPortIsTerminal | JackPortIsPhysical, 0);
        return ports[0] != nullptr && ports[1] != nullptr && jack_activate(client) == 0;
    }
    // Records two seconds; false when they do not arrive within 30 s.
    bool record() {
        recording = false;
        frames = 0;
        recording = true;
        return tqtest::eventually([&] { return frames.load() >= kCapture; }, 30);
    }
    ~Speakers() {
        if (client != nullptr) jack_client_close(client);
    }
};

// Writes a tone into one channel of a ring in 480-frame blocks every 10 ms until destroyed.
class ToneWriter {
public:
    ToneWriter(call::Shared* ring, int channel, double hz) : thread([=] { run(ring, channel, hz); }) {}
    ~ToneWriter() {
        done = true;
        thread.join();
    }

private:
    void run(call::Shared* ring, int channel, double hz) {
        call::Writer writer;
        std::vector<float> l(480), r(480);
        uint64_t frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (!done.load()) {
            for (int i = 0; i < 480; ++i) {
                const float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * double(frame + i) / 48000.0));
                l[i] = channel == 0 ? v : 0.0f;
                r[i] = channel == 1 ? v : 0.0f;
            }
            writer.write(*ring, l.data(), r.data(), 480, 48000);
            frame += 480;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
    std::atomic<bool> done{false};
    std::thread thread;
};

// Median period between rising zero crossings, in Hz; 0 when there are too few.
double pitch(const std::vector<float>& x) {
    std::vector<double> crossings, periods;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) crossings.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    for (size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
    if (periods.size() < 50) return 0;
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return kRate / periods[periods.size() / 2];
}

// RMS over the frames that sound (|x| above a floor); 0 when none do.
double level(const std::vector<float>& x) {
    double sum = 0;
    size_t count = 0;
    for (float v : x)
        if (std::fabs(v) > 0.01f) {
            sum += double(v) * v;
            ++count;
        }
    return count > x.size() / 10 ? std::sqrt(sum / double(count)) : 0;
}

double peak(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

}  // namespace

TEST(ProgramAudioJack, PlaysTheGuestsAndTheChosenStudioAtTheDevicesRate) {
    tqtest::JackServer server;
    ASSERT_TRUE(server.start(kRate, kPeriod)) << "jackd did not come up";
    Speakers speakers;
    ASSERT_TRUE(speakers.open());

    test::ShmName guestName, studioName;
    call::Mapping guest, studio;
    ASSERT_TRUE(guest.open(guestName.c_str()));
    ASSERT_TRUE(studio.open(studioName.c_str()));
    ToneWriter guestTone(guest.shared, 0, 1000);
    ToneWriter studioTone(studio.shared, 1, 600);

    hal::System& layer = hal::current();
    hal::DeviceId id = 0;
    for (const app::OutputDevice& d : app::outputDevices(layer))
        if (d.uid == "tqspeakers") id = d.id;
    ASSERT_NE(id, 0u);

    app::ProgramAudio player(layer);
    player.setRings({nullptr, guest.shared, nullptr, nullptr, studio.shared});
    for (const bool withStudio : {false, true}) {
        SCOPED_TRACE(withStudio ? "guests and studio" : "guests only");
        player.withStudio = withStudio;
        ASSERT_TRUE(player.start(id));  // a restart on the same device
        EXPECT_EQ(player.deviceRate(), kRate);
        EXPECT_EQ(jack_get_buffer_size(speakers.client), static_cast<jack_nframes_t>(kPeriod));
        ASSERT_TRUE(speakers.record()) << "the device got " << speakers.frames.load() << " frames";
        // The second second: the readers have locked and settled.
        const std::vector<float> left(speakers.taken[0].begin() + kRate, speakers.taken[0].end());
        const std::vector<float> right(speakers.taken[1].begin() + kRate, speakers.taken[1].end());
        std::printf("measured: left %.2f Hz rms %.4f, right %.2f Hz rms %.4f peak %.6f\n", pitch(left), level(left),
                    pitch(right), level(right), peak(right));
        EXPECT_NEAR(pitch(left), 1000, 10);
        EXPECT_NEAR(level(left), 0.3 / std::sqrt(2.0), 0.03);
        if (withStudio) {
            EXPECT_NEAR(pitch(right), 600, 6);
            EXPECT_NEAR(level(right), 0.3 / std::sqrt(2.0), 0.03);
        } else {
            EXPECT_LT(peak(right), 1e-6);
        }
    }
    player.stop();
    EXPECT_EQ(player.playing(), 0u);
}

// The switcher sound chosen on a device while jackd is killed: the outputs see
// it lost, and the watchdog's re-apply (every 2 s in TQ Call, here as fast as
// the loop goes) plays on the device again once the server and the device are
// back, with nothing restarted in this process.
TEST(ProgramAudioJack, SwitcherSoundReturnsAfterTheServerIsKilledAndRestarted) {
    tqtest::JackServer server;
    ASSERT_TRUE(server.start(kRate, kPeriod)) << "jackd did not come up";
    auto speakers = std::make_unique<Speakers>();
    ASSERT_TRUE(speakers->open());

    test::ShmName guestName;
    call::Mapping guest;
    ASSERT_TRUE(guest.open(guestName.c_str()));
    ToneWriter guestTone(guest.shared, 0, 1000);

    const std::string dir = ::testing::TempDir() + "tq-switcher-" + std::to_string(getpid());
    app::Settings settings(dir + ".ini");
    settings.setText("hdmiAudio", "tqspeakers");
    app::Log log;
    app::ProgramOutputs outputs(hal::current(), log);
    const app::ProgramAudio::Rings rings{guest.shared, nullptr, nullptr, nullptr, nullptr};
    outputs.applySwitcher(settings, rings);
    ASSERT_NE(outputs.switcher()->playing(), 0u);
    auto hearsTheGuest = [&] {
        if (!speakers->record()) return ::testing::AssertionFailure() << "the device got " << speakers->frames.load() << " frames";
        const std::vector<float> left(speakers->taken[0].begin() + kRate, speakers->taken[0].end());
        if (std::fabs(pitch(left) - 1000) > 10 || std::fabs(level(left) - 0.3 / std::sqrt(2.0)) > 0.03)
            return ::testing::AssertionFailure() << "heard " << pitch(left) << " Hz at rms " << level(left);
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(hearsTheGuest());

    server.stop(SIGKILL);
    speakers->client = nullptr;  // a dead server's client is abandoned, never closed
    EXPECT_TRUE(tqtest::eventually([&] { return outputs.switcherLost(settings); })) << "the lost device went unnoticed";
    ASSERT_TRUE(server.start(kRate, kPeriod)) << "jackd did not come back";
    speakers = std::make_unique<Speakers>();
    ASSERT_TRUE(speakers->open());
    const bool back = tqtest::eventually([&] {
        if (outputs.switcherLost(settings)) outputs.applySwitcher(settings, rings);
        return !outputs.switcherLost(settings);
    }, 20);
    ASSERT_TRUE(back) << "the switcher sound did not reopen its device";
    EXPECT_TRUE(hearsTheGuest());
    outputs.switcher()->stop();
    std::remove((dir + ".ini").c_str());
}
