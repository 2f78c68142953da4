// A guest for the engine's media tests and TQ Call's video tests: a second webrtcbin in the test's own
// process that answers the studio's offer like the guests' page does. It
// sends a sine tone (Opus in 10 ms packets with in-band FEC, as browsers send
// it, from the payloader "voicepay") and a picture (VP8), keeps what it hears of
// the studio mix, and speaks on the data channel the studio opens.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace tq::engine::test {

// A camera: GStreamer's test pattern, 320x240 at 15 frames a second.
std::string pictureSource();
// A camera that sees one colour (0xRRGGBB) at the given size and rate; its
// videotestsrc is "camera" (its "foreground-color" changes the colour).
std::string colourSource(uint32_t rgb, int width, int height, int fps);

class TestGuest {
public:
    // `answer` and `candidate` are called on the main context (the test's
    // "server" hands them to the studio).
    // `voice` and `picture` are launch-line fragments giving raw audio (a
    // tone: toneSource()) and raw video (pictureSource(), colourSource()).
    TestGuest(const std::string& voice, std::function<void(const std::string& sdp)> answer,
              std::function<void(const std::string& candidate, int mline)> candidate,
              const std::string& picture = pictureSource());
    ~TestGuest();

    void takeOffer(const std::string& sdp);
    void addCandidate(const std::string& candidate, int mline);

    bool channelOpen();
    bool send(const std::vector<uint8_t>& message);
    std::vector<std::string> texts();
    // The last `frames` frames heard (left channel), fewer when not yet heard.
    std::vector<float> heard(std::size_t frames);
    // The studio mix's RTP packets as they arrived: sequence number and timestamp.
    struct Packet {
        uint16_t seq;
        uint32_t time;
    };
    std::vector<Packet> packets();
    // An element of the guest's pipeline by name (a reference).
    GstElement* element(const char* name);

private:
    static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer self);
    static void onCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer self);
    static void onDataChannel(GstElement* webrtc, GstWebRTCDataChannel* channel, gpointer self);
    static GstFlowReturn onSample(GstElement* sink, gpointer self);
    static GstPadProbeReturn onPacket(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    std::function<void(const std::string&)> answerOut;
    std::function<void(const std::string&, int)> candidateOut;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    std::mutex lock;
    GstWebRTCDataChannel* channel = nullptr;
    bool open = false;
    std::vector<std::string> received;
    std::vector<float> left;
    std::vector<Packet> arrived;
};

// A sine at `hz` as a guest's voice.
std::string toneSource(double hz);

// Runs the default main context until `done` or a minute passes (a hang
// guard, not a speed goal); calls `each` on every turn.
bool runUntil(const std::function<bool()>& done, const std::function<void()>& each = nullptr);

// Pitch by rising zero crossings, and RMS.
double pitchHz(const std::vector<float>& samples, double rate);
double rms(const std::vector<float>& samples);

}  // namespace tq::engine::test
