// Guest recordings through the whole of TQ Call and its bundled page: a take
// whose upload TQ Call's death cuts in half ends whole after a restart, from
// what the page kept in WebKit's storage, also after ten deaths at random
// moments; a take that fills the disk ends whole once there is room; a take's
// MP4 video arrives through the page's upload and gets its QuickTime movie
// beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include <sys/mount.h>

#include "tests/e2e/call_run.h"
#include "tests/receive/processes.h"

namespace {

using namespace tq::test;

const std::string kCall = TQ_CALL, kPage = TQ_STUDIO_PAGE;
constexpr const char* kStudio = "tq-studio://studio/call/studio";
// The page's report of a take: name, bytes of WAV payload, their FNV-1a, bytes acknowledged.
const std::string kTake = R"(web: auto take (\S+ \d+) g=1 bytes=(\d+) fnv=([0-9a-f]{8}) acked=(\d+))";

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

uint32_t le(const std::string& bytes, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

uint32_t fnv(const std::string& bytes, size_t from) {
    uint32_t h = 2166136261u;
    for (size_t i = from; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    return h;
}

// A WAV file as TQ Call keeps the page's takes: a valid 16-bit stereo 48 kHz
// header over exactly `bytes` of payload whose FNV-1a is `hash`.
void expectTake(const std::string& path, uint64_t bytes, uint32_t hash) {
    const std::string file = readBytes(path);
    ASSERT_EQ(file.size(), 44 + bytes) << path;
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le(file, 4, 4), bytes + 36);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(file, 16, 4), 16u);
    EXPECT_EQ(le(file, 20, 2), 1u);
    EXPECT_EQ(le(file, 22, 2), 2u);
    EXPECT_EQ(le(file, 24, 4), 48000u);
    EXPECT_EQ(le(file, 28, 4), 192000u);
    EXPECT_EQ(le(file, 32, 2), 4u);
    EXPECT_EQ(le(file, 34, 2), 16u);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(le(file, 40, 4), bytes);
    EXPECT_EQ(fnv(file, 44), hash);
}

// A 3 s take posted at 2.5 pieces a second (about 6 s of upload): when the
// take ends and the page reports it, a good part is still to come. TQ Call is
// killed right then and started again with the same home and settings; the
// page resends what was not acknowledged and the file ends as the page has it.
TEST(Recordings, TakeSurvivesAKillInTheMiddleOfItsUpload) {
    CallRun call(scratchDirectory());
    const std::string page = std::string(kStudio) + "?demo=1&rec=3&pace=400";
    ASSERT_TRUE(call.start(page, kCall)) << call.tail();
    const auto ended = call.waitFor(kTake, 60);
    ASSERT_FALSE(ended.empty()) << "no take ended" << call.tail();
    call.kill();

    const std::string take = ended[1], name = "Ana - " + take + ".wav";
    const uint64_t bytes = std::stoull(ended[2]);
    const auto opened = call.waitFor("grabando en (.*/" + name + ")", 0);
    ASSERT_FALSE(opened.empty()) << "the take's file was never opened" << call.tail();
    const std::string path = opened[1];
    EXPECT_LT(std::stoull(ended[4]), bytes) << "the upload had ended before the kill";
    EXPECT_TRUE(call.waitFor("terminado " + name + ".*", 0).empty()) << "the upload had ended before the kill";
    const auto cut = std::filesystem::file_size(path);
    EXPECT_LT(cut, 44 + bytes) << "the file was whole before the kill";
    const size_t restart = call.logLines().size();

    ASSERT_TRUE(call.start(page, kCall)) << call.tail();
    const auto whole =
        call.waitFor("web: auto take " + take + " g=1 bytes=" + ended[2] + " fnv=" + ended[3] + " acked=" + ended[2],
                     60, restart);
    ASSERT_FALSE(whole.empty()) << "the rest of the take was not acknowledged after the restart (" << cut
                                << " of " << 44 + bytes << " bytes before)" << call.tail();
    EXPECT_FALSE(call.waitFor("terminado " + name + ".*", 10, restart).empty()) << call.tail();
    expectTake(path, bytes, std::stoul(ended[3], nullptr, 16));
}

// TQ Call killed ten times while a take uploads, each time at a random moment
// after the run wrote its first piece, and started again with the same home.
// The seed is printed on failure; TQ_KILL_SEED replays it. An 8 s take posted
// at one piece a second still has most of its upload ahead when it ends, and
// the restarts carry no rec= so that no further take is recorded. Each kill
// is counted as mid-upload when the take's last piece was not yet written;
// how many runs wrote more pieces between their first and their kill is
// printed (about one run in three does at this pace).
TEST(Recordings, TakeSurvivesTenKillsAtRandomMoments) {
    const char* replay = std::getenv("TQ_KILL_SEED");
    const unsigned seed = replay ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10))
                                 : std::random_device{}();
    const std::string trace = "TQ_KILL_SEED=" + std::to_string(seed) + " replays this run";
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayMs(0, 1500);

    CallRun call(scratchDirectory());
    const std::string page = std::string(kStudio) + "?demo=1&pace=1000";
    ASSERT_TRUE(call.start(page + "&rec=8", kCall)) << call.tail();
    const auto ended = call.waitFor(kTake, 60);
    ASSERT_FALSE(ended.empty()) << "no take ended; " << trace << call.tail();
    const std::string take = ended[1], name = "Ana - " + take + ".wav";
    const uint64_t bytes = std::stoull(ended[2]);
    const auto opened = call.waitFor("grabando en (.*/" + name + ")", 0);
    ASSERT_FALSE(opened.empty()) << "the take's file was never opened; " << trace << call.tail();
    const std::string path = opened[1];

    int midUpload = 0, wroteThenKilled = 0;
    size_t from = 0;
    for (int kill = 1; kill <= 10; ++kill) {
        if (kill > 1) {
            from = call.logLines().size();
            ASSERT_TRUE(call.start(page, kCall)) << trace << call.tail();
            ASSERT_FALSE(call.waitFor("grabando en " + path, 30, from).empty())
                << "run " << kill << " wrote nothing; " << trace << call.tail();
        }
        const auto before = std::filesystem::file_size(path);
        const long ms = delayMs(random);
        const timespec pause{ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&pause, nullptr);
        call.kill();
        if (call.waitFor("terminado " + name + ".*", 0).empty()) ++midUpload;
        if (std::filesystem::file_size(path) > before) ++wroteThenKilled;
    }
    EXPECT_EQ(midUpload, 10) << "kills after the upload had ended; " << trace;
    std::cout << "kills mid-upload: " << midUpload << ", after more pieces of the run: " << wroteThenKilled
              << "; " << trace << "\n";

    // The last run posts without pause: what is left goes up at once.
    from = call.logLines().size();
    ASSERT_TRUE(call.start(std::string(kStudio) + "?demo=1", kCall)) << trace << call.tail();
    const auto whole = call.waitFor(
        "web: auto take " + take + " g=1 bytes=" + ended[2] + " fnv=" + ended[3] + " acked=" + ended[2], 90, from);
    ASSERT_FALSE(whole.empty()) << "the take was not all acknowledged after the last restart; " << trace
                                << call.tail();
    EXPECT_FALSE(call.waitFor("terminado " + name + ".*", 10, from).empty()) << trace << call.tail();
    SCOPED_TRACE(trace);
    expectTake(path, bytes, std::stoul(ended[3], nullptr, 16));
}

// A take whose upload fills the recordings disk (a small tmpfs of the test's
// own: tests run as root in a mount namespace of their own): the pieces that
// do not fit are logged and not acknowledged; once the disk is grown the
// page's resends land and the take ends whole.
TEST(Recordings, ATakeThatFillsTheDiskEndsWholeOnceThereIsRoom) {
    const std::string dir = scratchDirectory(), root = dir + "/recordings";
    std::filesystem::create_directories(root);
    if (mount("tq-recordings", root.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no tmpfs for a full disk here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{root};

    CallRun call(dir);
    call.rootFolder = root;
    ASSERT_TRUE(call.start(std::string(kStudio) + "?demo=1&rec=2", kCall)) << call.tail();
    const auto full = call.waitFor("error al escribir (.*\\.wav): No space left on device", 60);
    ASSERT_FALSE(full.empty()) << "the disk never filled" << call.tail();
    const auto ended = call.waitFor(kTake, 60);
    ASSERT_FALSE(ended.empty()) << "no take ended" << call.tail();
    EXPECT_LT(std::stoull(ended[4]), std::stoull(ended[2])) << "what did not fit was acknowledged";

    ASSERT_EQ(mount("tq-recordings", root.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0) << std::strerror(errno);
    const auto whole = call.waitFor(
        "web: auto take " + ended[1] + " g=1 bytes=" + ended[2] + " fnv=" + ended[3] + " acked=" + ended[2], 60);
    ASSERT_FALSE(whole.empty()) << "the resends did not land" << call.tail();
    expectTake(full[1], std::stoull(ended[2]), std::stoul(ended[3], nullptr, 16));
}

// The streams of a media file as ffprobe reads them, one line each: codec,
// type and the packets it read to the end.
std::string streams(const std::string& path) {
    return output("ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,nb_read_packets "
                  "-of csv=p=0 '" + path + "' 2>&1");
}

// TQ Call as installed (its page under ../share/tq-call/studio beside the
// program), the page folder holding the guest's MP4: the take's video goes up
// through the page's upload, stays as it came and gets its movie.
TEST(Recordings, TakesMp4GetsItsQuickTimeMovie) {
    const std::string dir = scratchDirectory();
    const std::string prefix = dir + "/installed", studio = prefix + "/share/tq-call/studio";
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/tq-call");
    std::filesystem::copy(kCall, prefix + "/bin/tq-call");
    std::filesystem::copy(kPage, studio, std::filesystem::copy_options::recursive);
    const std::string video = studio + "/guest.mp4";
    ASSERT_EQ(run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f",
                   "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac",
                   "-shortest", video},
                  dir + "/ffmpeg.txt", 60),
              0)
        << readBytes(dir + "/ffmpeg.txt");
    const std::string source = readBytes(video);
    ASSERT_GT(source.size(), 3u * 32768) << "a video of several pieces";

    CallRun call(dir);
    ASSERT_TRUE(call.start(std::string(kStudio) + "?demo=1&rec=1&video=guest.mp4", prefix + "/bin/tq-call"))
        << call.tail();
    const auto ready = call.waitFor("vídeo listo para DaVinci: (Ana - \\S+ \\d+)\\.mov", 60);
    ASSERT_FALSE(ready.empty()) << call.tail();
    const auto opened = call.waitFor("grabando en (.*/" + ready[1] + ")\\.mp4", 0);
    ASSERT_FALSE(opened.empty()) << call.tail();
    EXPECT_FALSE(call.waitFor("terminado " + ready[1] + "\\.mp4 .*", 0).empty()) << call.tail();

    EXPECT_EQ(readBytes(opened[1] + ".mp4"), source) << "the MP4 stays as it came";
    const std::string movie = opened[1] + ".mov";
    ASSERT_TRUE(std::filesystem::exists(movie)) << call.tail();
    const std::string expected = streams(video);
    EXPECT_NE(expected.find("mpeg4,video,"), std::string::npos) << expected;
    EXPECT_NE(expected.find("aac,audio,"), std::string::npos) << expected;
    EXPECT_EQ(streams(movie), expected);
    const std::string brand = output("ffprobe -v error -show_entries format_tags=major_brand -of csv=p=0 '" + movie + "'");
    EXPECT_EQ(brand.substr(0, 2), "qt") << "a QuickTime movie: " << brand;
}

}  // namespace
