// The offer's Opus line as the protocol fixes it: whatever fmtp webrtcbin
// wrote for the first Opus payload of the audio m-line is replaced by
// "minptime=10;ptime=10;stereo=1;sprop-stereo=1;useinbandfec=1;maxaveragebitrate=128000",
// followed by "a=ptime:10" (any other ptime line of the section is dropped).
#pragma once

#include <string>

namespace tq::engine {

// `sdp` with the Opus parameters set; unchanged when it has no Opus payload.
std::string withOpusParameters(const std::string& sdp);

}  // namespace tq::engine
