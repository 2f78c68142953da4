#include "engine/sdp_offer.h"

#include <gtest/gtest.h>

namespace {

using tq::engine::withOpusParameters;

const std::string kParams = "minptime=10;ptime=10;stereo=1;sprop-stereo=1;useinbandfec=1;maxaveragebitrate=128000\r\na=ptime:10";

TEST(SdpOffer, TheOpusLineCarriesTheProtocolsParameters) {
    const std::string head = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"an fmtp line is replaced, and the section's ptime with it",
         head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ptime:20\r\na=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 useinbandfec=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=fmtp:96 x=1\r\n",
         head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 " + kParams +
             "\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=fmtp:96 x=1\r\n"},
        {"a missing fmtp line is added after the rtpmap",
         head + "m=audio 9 UDP/TLS/RTP/SAVPF 97\r\na=rtpmap:97 opus/48000/2\r\na=sendrecv\r\n",
         head + "m=audio 9 UDP/TLS/RTP/SAVPF 97\r\na=rtpmap:97 opus/48000/2\r\na=fmtp:97 " + kParams + "\r\na=sendrecv\r\n"},
        {"no Opus: unchanged", head + "m=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n",
         head + "m=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"},
        {"Opus only in the video section: unchanged",
         head + "m=video 9 RTP/AVP 111\r\na=rtpmap:111 OPUS/48000/2\r\n",
         head + "m=video 9 RTP/AVP 111\r\na=rtpmap:111 OPUS/48000/2\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(withOpusParameters(c.in), c.out) << c.what;
}

}  // namespace
