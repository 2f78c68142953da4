// The studio's media end against a test guest in the same process, with the
// test as the signaling server in between: real webrtcbin on both sides over
// loopback, real rings in the test's own shared memory.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <ctime>
#include <iostream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "call/clock.h"
#include "call/mapping.h"
#include "call/name.h"
#include "call/reader.h"
#include "call/writer.h"
#include "engine/media/gst_peers.h"
#include "engine/studio.h"
#include "test_guest.h"

namespace {

using namespace tq::engine;
using tq::engine::test::pitchHz;
using tq::engine::test::rms;
using tq::engine::test::runUntil;
using tq::engine::test::TestGuest;

const std::string kGid = "7c1e00ff7c1e00ff";

struct RecordingSink : PieceSink {
    std::vector<Piece> pieces;
    std::vector<std::vector<uint8_t>> bytes;
    void onPiece(int, const Piece& p, const AckFn& ack) override {
        pieces.push_back(p);
        bytes.emplace_back(p.data, p.data + p.size);
        pieces.back().data = nullptr;
        ack(Json::array({ackOf(p)}));
    }
};

// A studio mix in "/tqcall.out": a sine written in 10 ms blocks, as TQ Send does.
class ToneWriter {
public:
    ToneWriter(tq::call::Shared* ring, double hz) : ring(ring), hz(hz), thread([this] { run(); }) {}
    ~ToneWriter() {
        stop = true;
        thread.join();
    }

private:
    void run() {
        tq::call::Writer writer;
        float l[480], r[480];
        uint64_t frame = 0;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop) {
            for (int i = 0; i < 480; ++i, ++frame) l[i] = r[i] = 0.3f * float(std::sin(2 * M_PI * hz * double(frame) / 48000));
            writer.write(*ring, l, r, 480, 48000);
            next.tv_nsec += 10000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    tq::call::Shared* ring;
    double hz;
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::vector<uint8_t> piece(const std::string& header, std::size_t bytes) {
    std::string m = "TQP1";
    m += static_cast<char>(header.size() & 0xff);
    m += static_cast<char>(header.size() >> 8);
    m += header;
    for (std::size_t i = 0; i < bytes; ++i) m += static_cast<char>(i * 13);
    return std::vector<uint8_t>(m.begin(), m.end());
}

// The last `n` frames of a ring's left channel.
std::vector<float> lastFrames(const tq::call::Shared& ring, std::size_t n) {
    const uint64_t w = ring.written.load();
    std::vector<float> out;
    for (uint64_t f = w - n; f < w; ++f) out.push_back(ring.frames[2 * (f & tq::call::kSlotMask)]);
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

struct MediaFixture : ::testing::Test {
    tq::call::Mapping guestRing, studioRing;
    std::vector<std::string> logs;
    RecordingSink sink;
    std::unique_ptr<GstPeers> media;
    std::unique_ptr<Studio> studio;
    std::unique_ptr<TestGuest> guest;
    std::vector<std::string> offers;

    void SetUp() override {
        ASSERT_TRUE(guestRing.open(tq::call::inName(1)));
        ASSERT_TRUE(studioRing.open(tq::call::kStudioName));
        Rings rings;
        rings.guest[1] = guestRing.shared;
        rings.studio = studioRing.shared;
        const auto log = [this](const std::string& l) { logs.push_back(l); };
        media = std::make_unique<GstPeers>(rings, log);
        media->setLocalAddresses({"127.0.0.1"});  // the test's network has loopback only
        ASSERT_TRUE(media->start());
        Studio::Config config;
        config.offerTimeout = 3;
        studio = std::make_unique<Studio>(*media, sink, log, config);
        media->setEvents(studio.get());
        // The test is the server: the studio's offers and candidates go to the guest.
        studio->signalingUp([this](const std::string& text) {
            const Json m = Json::parse(text);
            if (m["t"] == "offer") offers.push_back(m["sdp"]);
            if (!guest || m["to"] != 1) return true;
            if (m["t"] == "offer") guest->takeOffer(m["sdp"]);
            if (m["t"] == "ice") guest->addCandidate(m["candidate"], m["mline"]);
            return true;
        });
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto& l : logs) std::cerr << "log: " << l << "\n";
        studio.reset();
        media.reset();
        guest.reset();
    }
    void fromGuest(const Json& m) {
        studio->fromServer(m.dump(), tq::call::monotonicSeconds());
    }
    void join(int slot, const char* name, const char* state = "joined") {
        fromGuest(Json{{"t", "guest"}, {"slot", slot}, {"gid", kGid}, {"name", name}, {"state", state}});
    }
    void makeGuest(double hz, const std::string& picture = tq::engine::test::pictureSource()) {
        guest = std::make_unique<TestGuest>(
            tq::engine::test::toneSource(hz), [this](const std::string& sdp) { fromGuest(Json{{"t", "answer"}, {"from", 1}, {"sdp", sdp}}); },
            [this](const std::string& c, int mline) {
                fromGuest(Json{{"t", "ice"}, {"from", 1}, {"candidate", c}, {"mline", mline}});
            },
            picture);
    }
};

using EngineMedia = MediaFixture;

TEST_F(EngineMedia, AGuestsVoicePicturesAndPiecesReachTheStudioAndTheMixReachesTheGuest) {
    ToneWriter mix(studioRing.shared, 660);
    makeGuest(440);
    join(1, "Ana");
    ASSERT_TRUE(media->has(1));

    // The offer: Opus sendrecv with the protocol's parameters, VP8 receive
    // only, then the data channel, in that order.
    ASSERT_TRUE(runUntil([&] { return !offers.empty(); }));
    const std::string& sdp = offers[0];
    const std::size_t audio = sdp.find("m=audio "), video = sdp.find("m=video "), data = sdp.find("m=application ");
    ASSERT_NE(audio, std::string::npos);
    ASSERT_NE(video, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    EXPECT_LT(audio, video);
    EXPECT_LT(video, data);
    const std::string audioPart = sdp.substr(audio, video - audio), videoPart = sdp.substr(video, data - video);
    EXPECT_NE(audioPart.find("a=sendrecv"), std::string::npos);
    EXPECT_NE(audioPart.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos);
    EXPECT_NE(audioPart.find("a=fmtp:111 minptime=10;ptime=10;stereo=1;sprop-stereo=1;useinbandfec=1;"
                             "maxaveragebitrate=128000\r\na=ptime:10\r\n"),
              std::string::npos);
    EXPECT_NE(videoPart.find("a=recvonly"), std::string::npos);
    EXPECT_NE(videoPart.find("VP8/90000"), std::string::npos);
    EXPECT_NE(sdp.find("webrtc-datachannel"), std::string::npos);

    // The guest's tone arrives in its ring, in blocks of at most 10 ms, under its name.
    ASSERT_TRUE(runUntil([&] { return media->audioFrames(1) >= 96000; })) << "no voice in the ring";
    const tq::call::Shared& ring = *guestRing.shared;
    EXPECT_LE(ring.maxBlock.load(), 480);
    EXPECT_EQ(ring.sampleRate.load(), 48000);
    const std::vector<float> voice = lastFrames(ring, 24000);
    EXPECT_NEAR(pitchHz(voice, 48000), 440, 5);
    EXPECT_GT(rms(voice), 0.1);
    char name[128];
    tq::call::getName(&ring, name, sizeof name);
    EXPECT_STREQ(name, "Ana");

    // The studio mix reaches the guest.
    ASSERT_TRUE(runUntil([&] { return guest->heard(48000).size() == 48000; })) << "the guest hears nothing";
    const std::vector<float> heard = guest->heard(24000);
    EXPECT_NEAR(pitchHz(heard, 48000), 660, 5);
    EXPECT_GT(rms(heard), 0.1);
    // Each 10 ms packet is stamped 480 samples after the one before, however
    // late its thread woke (a stall the mix skips skips whole packets): a
    // receiver plays by these stamps, and uneven ones make it drop, stretch or
    // conceal audio.
    const std::vector<TestGuest::Packet> packets = guest->packets();
    int pairs = 0, uneven = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        if (static_cast<uint16_t>(packets[i].seq - packets[i - 1].seq) != 1) continue;
        ++pairs;
        const uint32_t step = packets[i].time - packets[i - 1].time;
        if (step == 0 || step % 480 != 0) ++uneven;
    }
    EXPECT_GT(pairs, 50);
    EXPECT_EQ(uneven, 0) << "of " << pairs;

    // The guest's picture is decoded.
    ASSERT_TRUE(runUntil([&] { return media->video(1).frames >= 5; })) << "no picture";
    EXPECT_EQ(media->video(1).width, 320);
    EXPECT_EQ(media->video(1).height, 240);

    // A piece reaches the sink with the slot's gid, and its acknowledgement returns.
    ASSERT_TRUE(runUntil([&] { return guest->channelOpen() && media->channelOpen(1); })) << "no data channel";
    const std::vector<uint8_t> good =
        piece("{\"gid\":\"0000000000000000\",\"take\":\"T1\",\"kind\":\"wav\",\"ext\":\"wav\",\"off\":44,\"seq\":3,\"pi\":0}", 20000);
    ASSERT_TRUE(guest->send(good));
    ASSERT_TRUE(runUntil([&] { return !guest->texts().empty(); })) << "no acknowledgement";
    ASSERT_EQ(sink.pieces.size(), 1u);
    EXPECT_EQ(sink.pieces[0].gid, kGid);
    EXPECT_EQ(sink.pieces[0].off, 44u);
    EXPECT_EQ(sink.bytes[0], std::vector<uint8_t>(good.end() - 20000, good.end()));
    EXPECT_EQ(guest->texts()[0], "{\"t\":\"ack\",\"acks\":[{\"gid\":\"" + kGid + "\",\"take\":\"T1\",\"prio\":0,\"seq\":3,\"pi\":0}]}");

    // A malformed piece is refused on the channel and never reaches the sink.
    ASSERT_TRUE(guest->send(piece("{\"ext\":\"w/v\",\"seq\":4,\"pi\":1}", 10)));
    ASSERT_TRUE(runUntil([&] { return guest->texts().size() >= 2; }));
    EXPECT_EQ(guest->texts()[1], "{\"t\":\"refused\",\"seq\":4,\"pi\":1,\"why\":\"bad ext\"}");
    EXPECT_EQ(sink.pieces.size(), 1u);

    // After a refusal the channel carries on.
    ASSERT_TRUE(guest->send(piece("{\"take\":\"T1\",\"seq\":5,\"pi\":0}", 10)));
    ASSERT_TRUE(runUntil([&] { return guest->texts().size() >= 3; }));
    EXPECT_EQ(sink.pieces.size(), 2u);

    // The guest leaves: its ring is no longer written, and a reader that was
    // playing it plays what was left once and then silence.
    join(1, "Ana", "left");
    EXPECT_FALSE(media->has(1));
    const uint64_t end = ring.written.load();
    tq::call::Reader reader;
    const double last = ring.anchorTime.load();
    float l[480], r[480];
    int sounding = 0, silentTail = 0;
    for (int block = 0; block < 100; ++block) {
        reader.pull(&ring, l, r, 480, 48000, last + 0.005 + block * 0.01);
        bool silent = true;
        for (float v : l) silent = silent && v == 0;
        if (silent) {
            ++silentTail;
        } else {
            ++sounding;
            silentTail = 0;
        }
    }
    EXPECT_GT(sounding, 0);
    EXPECT_LE(sounding, 10);  // at most what was buffered: no block is played twice
    EXPECT_EQ(silentTail, 100 - sounding);
    EXPECT_EQ(ring.written.load(), end);
}

TEST_F(EngineMedia, AnOfferNobodyAnswersIsDroppedAndTheNextJoinedOffersAgain) {
    join(1, "Bea");  // no guest behind it: the offer goes nowhere
    ASSERT_TRUE(media->has(1));
    ASSERT_TRUE(runUntil([&] { return !media->has(1); }, [&] { studio->tick(tq::call::monotonicSeconds()); }));
    EXPECT_TRUE(contains(logs, "invitado 1: no contesta a la oferta, se cierra"));
    join(1, "Bea");
    EXPECT_TRUE(media->has(1));
}

// libnice reports nothing when TURN gives no relayed address (credentials
// refused, server out of reach): the log names the server, never the
// credential.
TEST_F(EngineMedia, ATurnServerThatGivesNoRelayIsLoggedWithoutItsCredential) {
    // A port that takes the allocation requests and never answers.
    const int quiet = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(quiet, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(quiet, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "?transport=udp";
    fromGuest(Json{{"t", "welcome"}, {"role", "studio"}, {"room", "Room_1"}, {"guests", Json::array()},
                   {"ice", Json::array({Json{{"urls", Json::array({"turn:" + server})},
                                             {"username", "1700000000:7c1e00ff7c1e00ff"},
                                             {"credential", "s3cret+/="}}})}});
    join(1, "Ana");
    ASSERT_TRUE(runUntil([&] { return contains(logs, "el servidor TURN"); })) << "no word on the relay";
    for (const auto& l : logs) {
        if (l.find("el servidor TURN") == std::string::npos) continue;
        EXPECT_NE(l.find("(" + server + ")"), std::string::npos) << l;
        EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
        EXPECT_EQ(l.find("1700000000"), std::string::npos) << l;
    }
    close(quiet);
}

TEST_F(EngineMedia, AnAnswerThatIsNoSdpClosesThePeer) {
    join(1, "Eva");
    ASSERT_TRUE(runUntil([&] { return studio->roster().at(1).serial != 0; }));
    fromGuest(Json{{"t", "answer"}, {"from", 1}, {"sdp", "this is not a session description"}});
    EXPECT_FALSE(media->has(1));
    EXPECT_TRUE(contains(logs, "invitado 1: conexión cerrada (unreadable answer)"));
}

}  // namespace

namespace {

// Blue, green, red of the picture's pixel at (x, y).
std::array<int, 3> pixelAt(const Picture& p, int x, int y) {
    const uint8_t* px = p.pixels + static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x) * 4;
    return {px[0], px[1], px[2]};
}

}  // namespace

// The guest's camera reaches the studio as pictures ready to paint, in its
// colour; when the guest leaves its picture is withdrawn, and a guest coming
// back to the slot is shown again.
TEST_F(EngineMedia, AGuestsPicturesArriveInItsColourAndGoWhenItLeaves) {
    std::vector<std::shared_ptr<const Picture>> got;
    int withdrawn = 0;
    media->onPicture([&](int slot, std::shared_ptr<const Picture> p) {
        EXPECT_EQ(slot, 1);
        if (p) got.push_back(std::move(p));
        else ++withdrawn;
    });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first join" : "joined again");
        got.clear();
        offers.clear();
        makeGuest(440, tq::engine::test::colourSource(0x20c040, 640, 480, 30));
        join(1, "Ana");
        ASSERT_TRUE(runUntil([&] { return got.size() >= 5; })) << "no picture";
        const Picture& p = *got.back();
        ASSERT_EQ(p.width, 640);
        ASSERT_EQ(p.height, 480);
        ASSERT_GE(p.stride, 640 * 4);
        ASSERT_NE(p.pixels, nullptr);
        for (const auto& [x, y] : {std::pair{320, 240}, std::pair{5, 5}, std::pair{634, 474}}) {
            const auto bgr = pixelAt(p, x, y);
            EXPECT_NEAR(bgr[0], 0x40, 24) << x << "," << y;
            EXPECT_NEAR(bgr[1], 0xc0, 24) << x << "," << y;
            EXPECT_NEAR(bgr[2], 0x20, 24) << x << "," << y;
        }
        // An older picture held by a painter stays readable while newer ones arrive.
        const std::shared_ptr<const Picture> held = got.front();
        ASSERT_TRUE(runUntil([&] { return got.size() >= 10; }));
        EXPECT_NEAR(pixelAt(*held, 320, 240)[1], 0xc0, 24);

        join(1, "Ana", "left");
        EXPECT_EQ(withdrawn, round + 1) << "the picture of a guest who left stays";
        guest.reset();
    }
}
