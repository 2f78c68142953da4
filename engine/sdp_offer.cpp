#include "engine/sdp_offer.h"

#include <cctype>
#include <vector>

namespace tq::engine {
namespace {

constexpr const char* kOpusParameters = "minptime=10;ptime=10;stereo=1;sprop-stereo=1;useinbandfec=1;maxaveragebitrate=128000";

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string withOpusParameters(const std::string& sdp) {
    // Lines without their ends; the offer's own line end is kept.
    const std::string eol = sdp.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < sdp.size();) {
        std::size_t end = sdp.find('\n', at);
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }

    // The first audio section and its Opus payload type.
    std::size_t begin = lines.size(), end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "m=")) {
            if (begin != lines.size()) {
                end = i;
                break;
            }
            if (startsWith(lines[i], "m=audio ")) begin = i;
        }
    }
    if (begin == lines.size()) return sdp;
    std::string pt;
    std::size_t rtpmap = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!startsWith(lines[i], "a=rtpmap:")) continue;
        const auto space = lines[i].find(' ');
        if (space == std::string::npos) continue;
        if (startsWith(lower(lines[i].substr(space + 1)), "opus/48000")) {
            pt = lines[i].substr(9, space - 9);
            rtpmap = i;
            break;
        }
    }
    if (pt.empty()) return sdp;

    const std::string fmtp = "a=fmtp:" + pt + " " + kOpusParameters;
    bool hasFmtp = false;
    for (std::size_t i = begin; i < end; ++i) hasFmtp = hasFmtp || startsWith(lines[i], "a=fmtp:" + pt + " ");
    // 10 ms packets from the guests rather than browsers' usual 20: a sender
    // holds each packet's length of sound before sending it, and the ring
    // reader keeps the gap between packets in hand as jitter, so 20 ms packets
    // cost about 15 ms more on the way to the DAW. Chromium and Firefox both
    // send 10 ms packets for these two lines.
    std::vector<std::string> section;
    bool placed = false;
    for (std::size_t i = begin; i < end; ++i) {
        const bool isFmtp = startsWith(lines[i], "a=fmtp:" + pt + " ");
        if (!isFmtp && !startsWith(lines[i], "a=ptime:")) section.push_back(lines[i]);
        if (!placed && (isFmtp || (i == rtpmap && !hasFmtp))) {
            section.push_back(fmtp);
            section.push_back("a=ptime:10");
            placed = true;
        }
    }
    lines.erase(lines.begin() + static_cast<long>(begin), lines.begin() + static_cast<long>(end));
    lines.insert(lines.begin() + static_cast<long>(begin), section.begin(), section.end());

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A final empty piece is what followed the last line end.
        if (i + 1 == lines.size() && lines[i].empty()) break;
        out += lines[i] + eol;
    }
    return out;
}

}  // namespace tq::engine
