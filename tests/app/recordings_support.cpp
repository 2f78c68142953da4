/*
 * Gives the tests real files to work with: scratch folders, whole-file reads and writes, size and
 * mode lookups, and short ffmpeg recordings. Trouble shows in the results: a missing file reads as
 * empty text and has size -1. Paths go into shell commands between single quotes, so they may hold
 * spaces but not a single quote.
 */
#include "tests/app/recordings_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::test {

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tqrec.XXXXXX";
    dir = mkdtemp(pattern);
}

TempDir::~TempDir() {
    const std::string command = "rm -rf '" + dir + "'";
    [[maybe_unused]] const int rc = std::system(command.c_str());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // An empty file sets the fail bit on out, but str() still returns the empty text.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

long long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool makeMp4(const std::string& path, bool faststart, double seconds) {
    const std::string t = std::to_string(seconds);
    // Neither lavfi source has an end of its own; -t stops both after `seconds`.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + t +
        " -c:v mpeg4 -c:a aac " + (faststart ? "-movflags +faststart " : "") + "'" + path + "'";
    return std::system(command.c_str()) == 0;
}

bool makeWebm(const std::string& path) {
    // Written to a pipe, the muxer cannot go back to write the duration, as a browser's recorder leaves it.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:v libvpx -b:v 100k -c:a libopus "
        "-f webm pipe:1 > '" + path + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace tq::test
