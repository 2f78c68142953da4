// Helpers shared by the recordings tests: a scratch folder removed at the end,
// whole-file reads, and small MP4s made with Debian's ffmpeg.
#pragma once

#include <string>
#include <vector>

namespace tq::test {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
long long fileSize(const std::string& path);  // -1 when missing
int modeOf(const std::string& path);           // permission bits, -1 when missing
// The names in `folder`, sorted; empty when it cannot be read.
std::vector<std::string> entriesOf(const std::string& folder);

// A one-second MP4 (MPEG-4 video 64x48 at 10 fps, AAC audio) at `path`;
// `faststart` puts the sample tables before the media data. False when ffmpeg fails.
bool makeMp4(const std::string& path, bool faststart = false, double seconds = 1.0);
// A one-second VP8 and Opus WebM with no duration written. False when ffmpeg fails.
bool makeWebm(const std::string& path);

}  // namespace tq::test
