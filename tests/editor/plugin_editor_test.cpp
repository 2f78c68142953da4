// The editors of the real TQ Send and TQ Receive processors: their layout,
// level and status sources against fake bridge devices and the real guest
// rings, and pictures of both in the build tree.
#include "call/clock.h"
#include "call/mapping.h"
#include "call/writer.h"
#include "editor/editor.h"
#include "hal/fake_system.h"
#include "receive/receive_processor.h"
#include "send/send_processor.h"
#include "tests/editor/render.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq {
namespace {

using juce::Rectangle;

// Runs the real processors and their editors against a fake audio system, installed before each
// test and withdrawn after it. Tests set parameters by plain value, add or remove bridge devices,
// then call the link and editor timer callbacks by hand, because no message loop runs here. The
// results are read back as control bounds, status text and meter level. A guest's audio is
// imitated by writing blocks into the shared ring that belongs to that guest.
class PluginEditors : public ::testing::Test
{
protected:
    void SetUp() override { hal::setCurrent (&fake); }
    // The test body's processor and editor are already gone here, and the fake itself is destroyed
    // only after this, with the fixture.
    void TearDown() override { hal::setCurrent (nullptr); }

    void bridge (int channel)
    {
        hal::FakeSystem::Setup setup;
        // The uid is the key used to remove the device again: channel 3 gives "TQBridge_3".
        setup.uid = "TQBridge_" + std::to_string (channel);
        setup.name = "TQ Bridge " + std::to_string (channel);
        setup.inputs = { 2 };
        setup.outputs = { 2 };
        fake.add (setup);
    }

    static void set (juce::AudioProcessorValueTreeState& tree, const char* id, float value)
    {
        // The value is in the parameter's own units, such as a choice index, and is normalised
        // before it is sent.
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    static std::unique_ptr<Editor> open (juce::AudioProcessor& p)
    {
        // createEditor hands over ownership of a raw pointer, which the unique_ptr returned below
        // takes.
        auto* editor = dynamic_cast<Editor*> (p.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<Editor> (editor);
    }

    static const Editor::Control& cell (const Editor& e, const juce::String& id)
    {
        for (auto* c : e.getControls())
            if (c->id == id)
                return *c;
        throw std::runtime_error ("no control " + id.toStdString());
    }

    hal::FakeSystem fake;
};

TEST_F (PluginEditors, SendLayout)
{
    SendProcessor p;
    auto e = open (p);
    EXPECT_EQ (e->getWidth(), 572);
    EXPECT_EQ (e->getHeight(), 220);
    // The box, button and knob share the vertical centre y = 118: 105 + 13, 104 + 14 and 66 + 52.
    EXPECT_EQ (cell (*e, "dest").box->getBounds(), Rectangle<int> (176, 105, 112, 26));
    EXPECT_EQ (cell (*e, "dest").label.getBounds(), Rectangle<int> (180, 82, 104, 18));
    EXPECT_EQ (cell (*e, "dest").label.getText(), "Destination");
    // The 92 wide button is centred in its 104 wide column: 294 + 52 and 300 + 46 both give x =
    // 346.
    EXPECT_EQ (cell (*e, "on").button->getBounds(), Rectangle<int> (300, 104, 92, 28));
    EXPECT_EQ (cell (*e, "on").label.getBounds(), Rectangle<int> (294, 82, 104, 18));
    EXPECT_EQ (cell (*e, "on").label.getText(), "Send");
    EXPECT_EQ (cell (*e, "gain").slider->getBounds(), Rectangle<int> (398, 66, 104, 104));
    EXPECT_EQ (cell (*e, "gain").label.getBounds(), Rectangle<int> (398, 48, 104, 18));
    EXPECT_EQ (cell (*e, "gain").label.getText(), "Send Level");
    EXPECT_EQ (e->getMeterBounds(), Rectangle<int> (526, 66, 22, 128));
}

TEST_F (PluginEditors, ReceiveLayout)
{
    ReceiveProcessor p;
    auto e = open (p);
    // The mode column makes this editor 104 wider than Send's 572, and moves the knob from 398 to
    // 502 and the meter from 526 to 630.
    EXPECT_EQ (e->getWidth(), 676);
    EXPECT_EQ (e->getHeight(), 220);
    EXPECT_EQ (cell (*e, "src").box->getBounds(), Rectangle<int> (176, 105, 112, 26));
    EXPECT_EQ (cell (*e, "src").label.getText(), "Source");
    EXPECT_EQ (cell (*e, "on").button->getBounds(), Rectangle<int> (300, 104, 92, 28));
    EXPECT_EQ (cell (*e, "on").label.getText(), "Receive");
    EXPECT_EQ (cell (*e, "mode").button->getBounds(), Rectangle<int> (404, 104, 92, 28));
    EXPECT_EQ (cell (*e, "mode").label.getBounds(), Rectangle<int> (398, 82, 104, 18));
    EXPECT_EQ (cell (*e, "mode").label.getText(), "Mode");
    EXPECT_EQ (cell (*e, "gain").slider->getBounds(), Rectangle<int> (502, 66, 104, 104));
    EXPECT_EQ (cell (*e, "gain").label.getText(), "Level");
    EXPECT_EQ (e->getMeterBounds(), Rectangle<int> (630, 66, 22, 128));
}

TEST_F (PluginEditors, SendStatusAndLevel)
{
    SendProcessor p;
    auto e = open (p);

    set (p.parameters, "on", 0.0f);
    EXPECT_EQ (e->getStatusText(), "Off");
    e->timerCallback();
    EXPECT_EQ (e->getMeterLevel(), 0.0f);  // levelDb -100: an empty meter

    set (p.parameters, "on", 1.0f);
    set (p.parameters, "dest", 0.0f);
    EXPECT_EQ (e->getStatusText(), "Prompter");

    set (p.parameters, "dest", 3.0f);
    // The link notices a new destination, or a device that came or went, on its timer tick, so
    // each such change is followed by one before the status is read.
    p.link.timerCallback();
    EXPECT_EQ (e->getStatusText(), "Bridge 3\nmissing");
    bridge (3);
    p.link.timerCallback();
    EXPECT_EQ (e->getStatusText(), "Bridge 3\nOK");
    fake.remove ("TQBridge_3");
    p.link.timerCallback();
    EXPECT_EQ (e->getStatusText(), "Bridge 3\nmissing");

    // The call needs no bridge device, so its status is OK without another tick, even though
    // Bridge 3 has just gone.
    set (p.parameters, "dest", 17.0f);
    EXPECT_EQ (e->getStatusText(), "Call\nOK");

    p.levelDb = -12.0f;
    e->timerCallback();
    // The meter counts decibels above -60, so -12 dB reads 48; -100 dB above was held at 0.
    EXPECT_FLOAT_EQ (e->getMeterLevel(), 48.0f);
    EXPECT_TRUE (test::savePng (test::render (*e), "tq-send.png"));
    e->setNeonBackdrop();
    EXPECT_TRUE (test::savePng (test::render (*e), "tq-send-neon.png"));
}

TEST_F (PluginEditors, ReceiveStatusAndLevel)
{
    ReceiveProcessor p;
    auto e = open (p);

    // Source indices start at Bridge 1, without the "Prompter" entry that Send has at 0, so index
    // 0 is Bridge 1 and index 17 is Call 2.
    set (p.parameters, "src", 0.0f);
    p.link.timerCallback();
    EXPECT_EQ (e->getStatusText(), "Bridge 1\nmissing");
    bridge (1);
    p.link.timerCallback();
    EXPECT_EQ (e->getStatusText(), "Bridge 1\nOK");
    set (p.parameters, "on", 0.0f);
    EXPECT_EQ (e->getStatusText(), "Off");
    set (p.parameters, "on", 1.0f);

    // Guest 2 through its real ring, stamped as a guest's audio would be.
    set (p.parameters, "src", 17.0f);
    p.callLink.timerCallback();
    call::Mapping ring;
    // Everything below writes through ring.shared, so the test stops here if the mapping fails.
    ASSERT_TRUE (ring.open (call::inName (2)));
    call::Writer writer;
    std::vector<float> block (256, 0.1f);
    // Stamps the block `age` seconds in the past, which lets the test make stale audio without
    // sleeping.
    const auto write = [&] (double age) {
        writer.write (*ring.shared, block.data(), block.data(), 256, 48000.0, call::monotonicSeconds() - age);
    };
    // A block is present but five seconds old: the status depends on the latest stamp, not on
    // whether anything was ever written.
    write (5.0);
    EXPECT_EQ (e->getStatusText(), "Call 2\nwaiting");
    write (0.0);
    EXPECT_EQ (e->getStatusText(), "Call 2\nOK");
    write (1.5);  // silent for more than a second
    EXPECT_EQ (e->getStatusText(), "Call 2\nwaiting");
    // Makes the guest fresh again, so that the pictures show it as connected.
    write (0.0);

    p.levelDb = -18.0f;
    e->timerCallback();
    EXPECT_FLOAT_EQ (e->getMeterLevel(), 42.0f);
    EXPECT_TRUE (test::savePng (test::render (*e), "tq-receive.png"));
    e->setNeonBackdrop();
    EXPECT_TRUE (test::savePng (test::render (*e), "tq-receive-neon.png"));
    write (5.0);  // leave the shared ring stale for whoever maps it next
}

}  // namespace
}  // namespace tq
