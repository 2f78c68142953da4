#include "engine/sdp_offer.h"

#include <cctype>
#include <vector>

namespace tq::engine {
namespace {

constexpr const char* kOpusParameters = "minptime=10;stereo=1;sprop-stereo=1;useinbandfec=1;maxaveragebitrate=128000";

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
    bool replaced = false;
    for (std::size_t i = begin; i < end; ++i) {
        if (startsWith(lines[i], "a=fmtp:" + pt + " ")) {
            lines[i] = fmtp;
            replaced = true;
        }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<long>(rtpmap) + 1, fmtp);

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A final empty piece is what followed the last line end.
        if (i + 1 == lines.size() && lines[i].empty()) break;
        out += lines[i] + eol;
    }
    return out;
}

}  // namespace tq::engine
