// ProgramAudio's render on real rings with hand-made device buffers and times
// passed in: channel placement, the mix of guests and studio, gain, chunks of
// a large callback, rate conversion and rings holding nonsense.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "../call/shm_name.h"
#include "app/program_audio.h"
#include "call/mapping.h"
#include "call/writer.h"
#include "hal/fake_system.h"

using namespace tq;

namespace {

constexpr double kT0 = 1000.0;

// One ring with `blocks` blocks of 480 frames at 48000 Hz, the last stamped at kT0.
struct Ring {
    test::ShmName name;
    call::Mapping map;
    call::Writer writer;

    Ring(int blocks, const std::function<float(int frame, int channel)>& sample) {
        map.open(name.c_str());
        std::vector<float> l(480), r(480);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < 480; ++i) {
                l[i] = sample(b * 480 + i, 0);
                r[i] = sample(b * 480 + i, 1);
            }
            writer.write(*map.shared, l.data(), r.data(), 480, 48000, kT0 - 0.01 * (blocks - 1 - b));
        }
    }
    const call::Shared* get() const { return map.shared; }
};

Ring constant(float left, float right, int blocks = 8) {
    return Ring(blocks, [=](int, int c) { return c == 0 ? left : right; });
}

// Device buffers of `frames` frames, one per entry of `channels`, filled with garbage.
struct Output {
    std::vector<std::vector<float>> data;
    std::vector<hal::Buffer> buffers;
    hal::BufferList list;

    Output(const std::vector<uint32_t>& channels, uint32_t frames) {
        for (uint32_t k : channels) data.emplace_back(static_cast<size_t>(frames) * k, 7.0f);
        for (size_t b = 0; b < channels.size(); ++b)
            buffers.push_back({channels[b], static_cast<uint32_t>(data[b].size() * 4), data[b].data()});
        list = {static_cast<uint32_t>(buffers.size()), buffers.data()};
    }
    // Channel c counted across the buffers, frame f.
    float at(uint32_t c, uint32_t f) const {
        for (size_t b = 0; b < buffers.size(); ++b) {
            if (c < buffers[b].numberChannels) return data[b][static_cast<size_t>(f) * buffers[b].numberChannels + c];
            c -= buffers[b].numberChannels;
        }
        return std::numeric_limits<float>::quiet_NaN();
    }
};

}  // namespace

TEST(ProgramAudioRender, PutsLeftAndRightOnTheFirstTwoChannelsAndSilencesTheRest) {
    struct Case {
        const char* layout;
        std::vector<uint32_t> channels;
    };
    const Case cases[] = {
        {"8 channels in one buffer", {8}},
        {"two mono buffers", {1, 1}},
        {"one mono buffer", {1}},
        {"mono, then stereo", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        hal::FakeSystem fake;
        Ring guest = constant(0.5f, -0.25f);
        app::ProgramAudio player(fake);
        player.setRings({guest.get(), nullptr, nullptr, nullptr, nullptr});
        Output out(c.channels, 256);
        player.render(&out.list, kT0);
        uint32_t total = 0;
        for (uint32_t k : c.channels) total += k;
        for (uint32_t ch = 0; ch < total; ++ch)
            for (uint32_t f = 0; f < 256; ++f)
                ASSERT_EQ(out.at(ch, f), ch == 0 ? 0.5f : ch == 1 ? -0.25f : 0.0f) << "channel " << ch << ", " << f;
    }
}

TEST(ProgramAudioRender, MixesTheGuestsAndTheStudioWhenChosenAtTheGain) {
    struct Case {
        bool withStudio;
        float gain;
        float left;
    };
    const Case cases[] = {
        {false, 1.0f, 0.75f}, {true, 1.0f, 0.875f}, {true, 0.5f, 0.4375f}, {false, 0.5f, 0.375f}, {true, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "withStudio " << c.withStudio << " gain " << c.gain);
        hal::FakeSystem fake;
        Ring g1 = constant(0.5f, 0.0f), g3 = constant(0.25f, 0.0f), studio = constant(0.125f, 0.0f);
        app::ProgramAudio player(fake);
        player.setRings({g1.get(), nullptr, g3.get(), nullptr, studio.get()});
        player.withStudio = c.withStudio;
        player.gain = c.gain;
        Output out({2}, 256);
        player.render(&out.list, kT0);
        for (uint32_t f = 0; f < 256; ++f) {
            ASSERT_EQ(out.at(0, f), c.left) << f;
            ASSERT_EQ(out.at(1, f), 0.0f) << f;
        }
    }
}

// A ramp plays back as a ramp: the two 2048-frame chunks of one 4096-frame
// callback join without a jump, at the step the device's rate gives.
TEST(ProgramAudioRender, ChunksALargeCallbackAndConvertsTheRate) {
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        hal::FakeSystem fake;
        const hal::DeviceId id = fake.add({"dev", "Device", rate, {}, {2}});
        Ring ramp(24, [](int frame, int c) { return (c == 0 ? 1.0f : -1.0f) * static_cast<float>(frame) / 65536.0f; });
        app::ProgramAudio player(fake);
        player.setRings({nullptr, nullptr, nullptr, ramp.get(), nullptr});
        ASSERT_TRUE(player.start(id));
        EXPECT_EQ(player.deviceRate(), rate);
        Output out({2}, 4096);
        player.render(&out.list, kT0);
        const double step = 48000.0 / rate / 65536.0;
        // The lock leaves a writer block, one chunk and some margin behind the
        // writer; the 4096 frames run into the end of what was written.
        const uint32_t playable = 2500;
        for (uint32_t f = 1; f < playable; ++f) {
            ASSERT_NEAR(out.at(0, f) - out.at(0, f - 1), step, 1e-6) << f;
            ASSERT_EQ(out.at(1, f), -out.at(0, f)) << f;
        }
        for (uint32_t f = 3000; f < 4096; ++f) ASSERT_EQ(out.at(0, f), 0.0f) << f;  // underrun: silence, never garbage
    }
}

TEST(ProgramAudioRender, RingsHoldingNonsensePlayWithinFullScale) {
    hal::FakeSystem fake;
    Ring wild = constant(std::numeric_limits<float>::quiet_NaN(), 1e9f);
    app::ProgramAudio player(fake);
    player.setRings({wild.get(), nullptr, nullptr, nullptr, nullptr});
    Output out({2}, 256);
    player.render(&out.list, kT0);
    for (uint32_t f = 0; f < 256; ++f) {
        ASSERT_EQ(out.at(0, f), 0.0f);
        ASSERT_EQ(out.at(1, f), 1.0f);
    }
}

TEST(ProgramAudioRender, NoRingsOrNoOutputIsSilenceOrNothing) {
    hal::FakeSystem fake;
    app::ProgramAudio player(fake);
    player.render(nullptr, kT0);
    hal::BufferList empty{0, nullptr};
    player.render(&empty, kT0);
    Output out({0, 2}, 64);  // a buffer without channels is skipped
    player.render(&out.list, kT0);
    for (uint32_t f = 0; f < 64; ++f) ASSERT_EQ(out.at(0, f), 0.0f);
}
