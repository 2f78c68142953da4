// The recording receiver on real files in a scratch recordings root: WAV
// headers, offsets, reopening, names, failures without acknowledgement (also
// a full disk, a removed or read-only folder, a failed sync), the batched
// tqAck after the files' sync, other sources' acknowledgements, the finished
// MP4 with its remux, and the badge.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base64.h"
#include "app/log.h"
#include "app/main_loop.h"
#include "app/recording_receiver.h"
#include "app/sessions.h"
#include "app/settings.h"
#include "tests/app/core_support.h"
#include "tests/app/recordings_support.h"

namespace tq::app {
namespace {

using test::TempDir;

std::string b64(const std::string& bytes) {
    std::string out;
    base64::encode(bytes.data(), bytes.size(), out);
    return out;
}

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log.open(dir / "log"));
        sessions.load();
        folder = dir / "root/Sin programar";
    }

    void chunk(Json fields) { receiver->onChunk(JsonMessage(std::move(fields))); }
    std::string logText() const { return test::readFile(dir / "log"); }
    bool logged(const std::string& line) const { return logText().find(" " + line + "\n") != std::string::npos; }
    // Runs the main loop until the page has `n` scripts.
    void waitForScripts(size_t n) {
        while (page.scripts.size() < n) g_main_context_iteration(nullptr, TRUE);
    }
    Json ackedBatch(size_t index) const {
        const std::string& s = page.scripts.at(index);
        const std::string head = "window.tqAck&&tqAck(";
        EXPECT_EQ(s.rfind(head, 0), 0u) << s;
        return Json::parse(s.substr(head.size(), s.size() - head.size() - 1));
    }

    void TearDown() override {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }

    // Mounts a tmpfs (options as for mount -o) on the recordings root, or makes
    // the recording folder read-only with a bind mount over it. Tests run as
    // root in a mount namespace of their own (tests/support/isolated); false,
    // with errno, when mounting is refused here.
    bool mountRoot(const char* options) {
        g_mkdir_with_parents((dir / "root").c_str(), 0755);
        if (mount("tq-recordings", (dir / "root").c_str(), "tmpfs", 0, options) != 0) return false;
        mounts.push_back(dir / "root");
        return true;
    }
    bool makeFolderReadOnly() {
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounts.push_back(folder);
        return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    void writable() {
        umount2(mounts.back().c_str(), MNT_DETACH);
        mounts.pop_back();
    }

    TempDir dir;
    std::vector<std::string> mounts;
    Settings settings{dir / "settings.ini"};
    Log log{std::chrono::milliseconds(0)};  // every line, repeats too
    Sessions sessions{settings, log, dir / "sessions.json", dir / "root"};
    test::RecordingPage page;
    test::RecordingUi ui;
    std::unique_ptr<RecordingReceiver> receiver = std::make_unique<RecordingReceiver>(page, ui, log, sessions);
    std::string folder;
};

TEST_F(ReceiverTest, AThousandByteWavPieceMakesAValidWavFile) {
    const std::string payload = pattern(1000, 1);
    chunk({{"t", "chunk"}, {"gid", "g1"}, {"take", "Toma 2"}, {"kind", "wav"}, {"ext", "wav"}, {"name", "Ana"},
           {"sr", 44100}, {"ch", 1}, {"bits", 16}, {"b64", b64(payload)}, {"off", 0}});
    const std::string path = folder + "/Ana - Toma 2.wav";
    const std::string file = test::readFile(path);
    ASSERT_EQ(file.size(), 1044u);
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 0x0C, 0x04, 0, 0,  // 1036
                                      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                      0x44, 0xAC, 0, 0,      // 44100
                                      0x88, 0x58, 0x01, 0,   // 88200 bytes per second
                                      2, 0, 16, 0, 'd', 'a', 't', 'a',
                                      0xE8, 0x03, 0, 0};     // 1000
    EXPECT_EQ(file.substr(0, 44), std::string(reinterpret_cast<const char*>(header), 44));
    EXPECT_EQ(file.substr(44), payload);
    EXPECT_TRUE(logged("grabando en " + path));
    EXPECT_EQ(receiver->openFiles().at("g1|Toma 2|wav").dataEnd, 1000u);
}

TEST_F(ReceiverTest, PiecesLandAtTheirOffsetsInAnyOrderAndRepeats) {
    const std::string a = pattern(1000, 2), b = pattern(1000, 3);
    const std::string path = folder + "/Invitado - Toma.bin";
    chunk({{"b64", b64(b)}, {"off", 2000}});
    EXPECT_EQ(test::readFile(path), std::string(2000, '\0') + b);  // the gap reads as zeros
    chunk({{"b64", b64(a)}, {"off", 1000}});
    chunk({{"b64", b64(a)}, {"off", 1000}});  // the same piece again
    EXPECT_EQ(test::readFile(path), std::string(1000, '\0') + a + b);
    EXPECT_EQ(receiver->openFiles().at("g|Toma|video").dataEnd, 3000u);
    chunk({{"off", 5000}});  // an empty piece moves the end only on paper
    EXPECT_EQ(receiver->openFiles().at("g|Toma|video").dataEnd, 5000u);
    EXPECT_EQ(test::fileSize(path), 3000);
    EXPECT_EQ(receiver->pendingAcks(), 4u);
}

TEST_F(ReceiverTest, AnExistingFileIsContinuedWithAFreshHeader) {
    g_mkdir_with_parents(folder.c_str(), 0755);
    const struct {
        size_t size;
        uint64_t dataEnd;
    } cases[] = {{30, 0}, {44, 0}, {1044, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        receiver->closeAll();
        test::writeFile(folder + "/Ana - Toma 1.wav", std::string(c.size, 'x'));
        chunk({{"kind", "wav"}, {"ext", "wav"}, {"name", "Ana"}, {"take", "Toma 1"}, {"sr", 0}});
        const TQFile& f = receiver->openFiles().at("g|Toma 1|wav");
        EXPECT_EQ(f.dataEnd, c.dataEnd);
        EXPECT_EQ(f.sr, 48000);
        EXPECT_EQ(f.ch, 2);
        EXPECT_EQ(f.bits, 24);
        const std::string file = test::readFile(folder + "/Ana - Toma 1.wav");
        ASSERT_EQ(file.size(), std::max<size_t>(c.size, 44));
        uint32_t dataSize = 0, byteRate = 0;
        std::memcpy(&dataSize, file.data() + 40, 4);
        std::memcpy(&byteRate, file.data() + 28, 4);
        EXPECT_EQ(dataSize, c.dataEnd);
        EXPECT_EQ(byteRate, 48000u * 2 * 3);
    }
}

TEST_F(ReceiverTest, FileNamesAreSafeAndEveryFileKeyHasItsOwnFile) {
    chunk({{"kind", "meta"}, {"ext", "json"}, {"name", "Ana"}, {"take", "Toma 2"}});
    chunk({{"gid", "x"}, {"kind", "video"}, {"ext", "../../x/evil"}, {"name", "../.."}, {"take", "/etc"}});
    // Same display name and take, two guests; then two kinds with one extension.
    chunk({{"gid", "g1"}, {"kind", "wav"}, {"ext", "wav"}, {"name", "Ana"}, {"take", "T"}, {"b64", b64("one")}});
    chunk({{"gid", "g2"}, {"kind", "wav"}, {"ext", "wav"}, {"name", "Ana"}, {"take", "T"}, {"b64", b64("two")}});
    chunk({{"gid", "g1"}, {"kind", "screen"}, {"ext", "webm"}, {"name", "Ana"}, {"take", "T"}});
    chunk({{"gid", "g1"}, {"kind", "camera"}, {"ext", "webm"}, {"name", "Ana"}, {"take", "T"}});
    std::map<std::string, std::string> names;
    for (const auto& [key, f] : receiver->openFiles()) names[key] = f.path.substr(folder.size() + 1);
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"g|Toma 2|meta", "Ana - Toma 2 - info.json"},
                                                         {"x|/etc|video", ".... - etc.....xevil"},
                                                         {"g1|T|wav", "Ana - T.wav"},
                                                         {"g2|T|wav", "Ana - T (2).wav"},
                                                         {"g1|T|screen", "Ana - T.webm"},
                                                         {"g1|T|camera", "Ana - T (2).webm"}}));

    // After a restart the second guest comes first and still finds its own file.
    receiver = std::make_unique<RecordingReceiver>(page, ui, log, sessions);
    chunk({{"gid", "g2"}, {"kind", "wav"}, {"ext", "wav"}, {"name", "Ana"}, {"take", "T"}, {"b64", b64("TWO")}});
    chunk({{"gid", "g1"}, {"kind", "wav"}, {"ext", "wav"}, {"name", "Ana"}, {"take", "T"}, {"b64", b64("ONE")}});
    EXPECT_EQ(test::readFile(folder + "/Ana - T.wav").substr(44), "ONE");
    EXPECT_EQ(test::readFile(folder + "/Ana - T (2).wav").substr(44), "TWO");
    // The claims, added one by one, read back whole; the user's alone.
    const std::string claims = folder + "/.tqcall-files.json";
    EXPECT_EQ(Json::parse(test::readFile(claims)).size(), 6u);
    EXPECT_EQ(test::modeOf(claims), 0600);
}

TEST_F(ReceiverTest, FailuresAreLoggedAndNeverAcknowledged) {
    g_mkdir_with_parents((folder + "/Ana - T.bin").c_str(), 0755);  // a folder where the file should be
    chunk({{"name", "Ana"}, {"take", "T"}, {"b64", b64("abc")}});
    EXPECT_TRUE(logged("no se pudo crear " + folder + "/Ana - T.bin"));
    EXPECT_TRUE(receiver->openFiles().empty());
    g_rmdir((folder + "/Ana - T.bin").c_str());
    chunk({{"name", "Ana"}, {"take", "T"}, {"b64", b64("abc")}});  // the next piece tries again
    ASSERT_EQ(receiver->openFiles().size(), 1u);
    EXPECT_EQ(receiver->pendingAcks(), 1u);

    const std::string path = folder + "/Ana - T.bin";
    chunk({{"name", "Ana"}, {"take", "T"}, {"b64", "no es base64!"}, {"off", 3}});
    EXPECT_TRUE(logged("pieza rechazada (g|T|video): los datos no son base64 válido"));
    chunk({{"name", "Ana"}, {"take", "T"}, {"b64", b64("x")}, {"off", UINT64_MAX - 10}});
    EXPECT_TRUE(logged("error al escribir " + path + ": File too large"));

    // Writes past the file size limit fail whole or in part (short write).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    chunk({{"name", "Ana"}, {"take", "T"}, {"b64", b64(pattern(100, 4))}, {"off", 10000}});
    chunk({{"name", "Ana"}, {"take", "T"}, {"b64", b64(pattern(1000, 5))}, {"off", 4000}, {"last", true}});
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(receiver->pendingAcks(), 1u);
    EXPECT_EQ(receiver->openFiles().at("g|T|video").dataEnd, 3u);
    EXPECT_EQ(logText().find("terminado"), std::string::npos);
    const std::string text = logText();
    size_t fileTooLarge = 0;
    for (size_t at = 0; (at = text.find("File too large", at)) != std::string::npos; ++at) ++fileTooLarge;
    EXPECT_EQ(fileTooLarge, 3u);  // the write that the limit cuts short says why too
}

// A piece of guest 1's WAV take.
Json wavPiece(const std::string& bytes, uint64_t off, bool last = false) {
    return {{"gid", "g1"},       {"take", "Toma 1"}, {"kind", "wav"}, {"ext", "wav"},   {"name", "Ana"},
            {"sr", 48000},       {"ch", 2},          {"bits", 16},    {"b64", b64(bytes)}, {"off", off},
            {"last", last}};
}

uint32_t wavDataSize(const std::string& file) {
    uint32_t size = 0;
    if (file.size() >= 44) std::memcpy(&size, file.data() + 40, 4);
    return size;
}

// A full disk: the piece that does not fit is not acknowledged, the log says
// why, what was written stays; once space is freed the resend lands whole.
TEST_F(ReceiverTest, APieceThatDoesNotFitOnAFullDiskLandsWhenSpaceIsFreed) {
    if (!mountRoot("size=64k")) GTEST_SKIP() << "no tmpfs for a full disk here: " << std::strerror(errno);
    const std::string a = pattern(8192, 6), b = pattern(8192, 7), path = folder + "/Ana - Toma 1.wav";
    chunk(wavPiece(a, 0));
    ASSERT_EQ(receiver->pendingAcks(), 1u) << logText();
    const std::string filler = dir / "root/filler";
    {
        FILE* f = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

    chunk(wavPiece(b, 8192));
    EXPECT_EQ(receiver->pendingAcks(), 1u);
    EXPECT_TRUE(logged("error al escribir " + path + ": No space left on device")) << logText();
    std::string file = test::readFile(path);
    EXPECT_EQ(wavDataSize(file), 8192u);
    EXPECT_EQ(file.substr(44, 8192), a);

    ASSERT_EQ(std::remove(filler.c_str()), 0);
    chunk(wavPiece(b, 8192, true));  // the page's resend
    EXPECT_EQ(receiver->pendingAcks(), 2u);
    file = test::readFile(path);
    EXPECT_EQ(wavDataSize(file), 16384u);
    EXPECT_EQ(file.substr(44), a + b);
}

// The recording folder removed while a file of it is open: a piece written
// into the removed file is not acknowledged (it could never be read); the
// next one makes folder and file again at their place.
TEST_F(ReceiverTest, AFileRemovedWithItsFolderAcknowledgesNothingMore) {
    const std::string a = pattern(1000, 8), b = pattern(1000, 9), path = folder + "/Ana - Toma 1.wav";
    chunk(wavPiece(a, 0));
    ASSERT_EQ(receiver->pendingAcks(), 1u);
    ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);

    chunk(wavPiece(b, 1000));
    EXPECT_EQ(receiver->pendingAcks(), 1u);
    EXPECT_TRUE(logged("error al escribir " + path + ": No such file or directory")) << logText();
    EXPECT_FALSE(test::exists(path));

    chunk(wavPiece(b, 1000));  // the page's resend
    EXPECT_EQ(receiver->pendingAcks(), 2u);
    const std::string file = test::readFile(path);
    EXPECT_EQ(wavDataSize(file), 2000u);
    EXPECT_EQ(file.substr(44), std::string(1000, '\0') + b);  // the first piece went with the folder
}

// The recording folder made read-only: pieces that need to open a file there
// are not acknowledged and logged; once it is writable again the resends land.
TEST_F(ReceiverTest, AReadOnlyFolderHoldsPiecesBackUntilItIsWritable) {
    const std::string a = pattern(1000, 10), b = pattern(1000, 11), path = folder + "/Ana - Toma 1.wav";
    chunk(wavPiece(a, 0, true));  // a last piece closes the file's descriptor
    ASSERT_EQ(receiver->pendingAcks(), 1u);
    if (!makeFolderReadOnly()) GTEST_SKIP() << "no read-only bind mount here: " << std::strerror(errno);

    Json other = wavPiece(b, 0);
    other["gid"] = "g2";
    other["name"] = "Luis";
    chunk(wavPiece(b, 1000));
    chunk(other);
    EXPECT_EQ(receiver->pendingAcks(), 1u);
    EXPECT_TRUE(logged("no se pudo crear " + path)) << logText();
    EXPECT_TRUE(logged("no se pudo crear " + folder + "/Luis - Toma 1.wav")) << logText();
    EXPECT_EQ(test::readFile(path).substr(44), a);

    writable();
    chunk(wavPiece(b, 1000));
    chunk(other);
    EXPECT_EQ(receiver->pendingAcks(), 3u);
    EXPECT_EQ(test::readFile(path).substr(44), a + b);
    EXPECT_EQ(wavDataSize(test::readFile(path)), 2000u);
    EXPECT_EQ(test::readFile(folder + "/Luis - Toma 1.wav").substr(44), b);
}

TEST_F(ReceiverTest, AcknowledgementsAreBatchedAfterTheFirstPiece) {
    chunk({{"gid", "g1"}, {"take", "T1"}, {"prio", 1}, {"seq", 7}, {"pi", "a"}});
    chunk({{"b64", b64("zz")}});  // defaults everywhere
    chunk({{"gid", "g2"}, {"take", "T1"}, {"prio", "alta"}, {"seq", 8.5}, {"pi", Json{{"n", 1}}}});
    EXPECT_TRUE(page.scripts.empty());  // never sent within the handler
    waitForScripts(1);
    EXPECT_EQ(ackedBatch(0), Json::parse(R"([{"gid":"g1","take":"T1","prio":1,"seq":7,"pi":"a"},
                                             {"gid":"g","take":"Toma","prio":0,"seq":0,"pi":0},
                                             {"gid":"g2","take":"T1","prio":"alta","seq":8.5,"pi":{"n":1}}])"));
    EXPECT_EQ(page.scripts[0].find(' '), std::string::npos);  // compact

    chunk({{"gid", "g1"}, {"take", "T1"}, {"seq", 9}});
    waitForScripts(2);
    EXPECT_EQ(ackedBatch(1), Json::parse(R"([{"gid":"g1","take":"T1","prio":0,"seq":9,"pi":0}])"));
    receiver->flushAcks();  // nothing pending: nothing sent
    while (MainLoop::iterate()) {
    }
    EXPECT_EQ(page.scripts.size(), 2u);
}

TEST_F(ReceiverTest, TheLastPieceOfAnMp4IsFlushedLoggedAndRemuxed) {
    TempDir source;
    ASSERT_TRUE(test::makeMp4(source / "v.mp4"));
    const std::string video = test::readFile(source / "v.mp4");
    const size_t half = video.size() / 2;
    Json piece = {{"gid", "g1"}, {"take", "Toma 1"}, {"kind", "video"}, {"ext", "mp4"}, {"name", "Ana"}};
    piece["b64"] = b64(video.substr(half));
    piece["off"] = half;
    chunk(piece);
    piece["b64"] = b64(video.substr(0, half));
    piece["off"] = 0;
    piece["last"] = true;
    chunk(piece);
    EXPECT_EQ(test::readFile(folder + "/Ana - Toma 1.mp4"), video);
    receiver->flushAcks();  // logged and rewrapped once synced
    char line[64];
    std::snprintf(line, sizeof line, "terminado Ana - Toma 1.mp4 (%.1f MB)", video.size() / 1e6);
    EXPECT_TRUE(logged(line)) << logText();

    receiver->waitForExports();
    EXPECT_TRUE(logged("vídeo listo para DaVinci: Ana - Toma 1.mov")) << logText();
    EXPECT_GT(test::fileSize(folder + "/Ana - Toma 1.mov"), 0);

    // A later piece of the same key still lands in the same open file.
    piece["b64"] = b64("tail");
    piece["off"] = video.size();
    piece["last"] = false;
    chunk(piece);
    EXPECT_EQ(test::readFile(folder + "/Ana - Toma 1.mp4"), video + "tail");
    EXPECT_EQ(receiver->openFiles().size(), 1u);
}

TEST_F(ReceiverTest, TheLastPieceOfAWebmIsRewrappedIntoMatroska) {
    TempDir source;
    ASSERT_TRUE(test::makeWebm(source / "v.webm"));
    const std::string video = test::readFile(source / "v.webm");
    Json piece = {{"gid", "g1"}, {"take", "Toma 1"}, {"kind", "video"}, {"ext", "webm"}, {"name", "Ana"},
                  {"b64", b64(video)}, {"off", 0}, {"last", true}};
    chunk(piece);
    receiver->flushAcks();
    receiver->waitForExports();
    EXPECT_TRUE(logged("vídeo listo para DaVinci: Ana - Toma 1.mkv")) << logText();
    EXPECT_GT(test::fileSize(folder + "/Ana - Toma 1.mkv"), 0);
    EXPECT_EQ(test::readFile(folder + "/Ana - Toma 1.webm"), video);
}

// The worker's sync, watched: which file each call synced and its size then;
// it holds syncs while `hold` is set and fails the paths in `failing`.
struct WatchedSync {
    struct Call {
        std::string path;
        long long size;
    };
    int sync(int fd) {
        char link[4096] = {};
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        struct stat st {};
        fstat(fd, &st);
        std::unique_lock<std::mutex> guard(lock);
        calls.push_back({std::string(link, n > 0 ? static_cast<size_t>(n) : 0), static_cast<long long>(st.st_size)});
        ++waiting;
        changed.wait(guard, [this] { return !hold; });
        --waiting;
        return failing.count(calls.back().path) ? EIO : SyncWorker::dataSync(fd);
    }
    template <typename F>
    auto with(F f) {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
    void release() {
        with([this] { return hold = false; });
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool hold = false;
    size_t waiting = 0;
    std::set<std::string> failing;
};

// Runs the main loop until `done` holds; between turns waits a little for the worker.
template <typename F>
void runUntil(F done) {
    while (!done())
        if (!MainLoop::iterate()) g_usleep(1000);
}

// A group commit: the pieces of one batch are acknowledged only once each
// file they touched is synced (once per file, whatever the number of
// pieces), never while its sync runs, and not at all when it fails.
TEST_F(ReceiverTest, PiecesAreAcknowledgedOnlyOnceTheirFilesAreSynced) {
    auto watched = std::make_shared<WatchedSync>();
    receiver = std::make_unique<RecordingReceiver>(page, ui, log, sessions, [watched](int fd) { return watched->sync(fd); });
    const std::string ana = folder + "/Ana - Toma 1.wav", luis = folder + "/Luis - Toma 1.wav";
    auto luisPiece = [](const std::string& bytes, uint64_t off) {
        Json p = wavPiece(bytes, off);
        p["gid"] = "g2";
        p["name"] = "Luis";
        p["seq"] = "luis " + std::to_string(off);
        return p;
    };
    auto seqs = [](const Json& batch) {
        std::vector<std::string> out;
        for (const Json& a : batch) out.push_back(a["seq"].is_string() ? a["seq"].get<std::string>() : a["seq"].dump());
        return out;
    };

    watched->hold = true;
    for (int i = 0; i < 3; ++i) {
        Json p = wavPiece(pattern(1000, i), 1000 * i, i == 2);
        p["seq"] = i;
        chunk(p);
    }
    chunk(luisPiece(pattern(500, 9), 0));
    runUntil([&] { return watched->with([&] { return watched->waiting; }) == 1; });
    MainLoop::run(50);  // the main loop goes on while the disk works
    EXPECT_TRUE(page.scripts.empty());
    EXPECT_EQ(logText().find("terminado"), std::string::npos);
    watched->release();
    runUntil([&] { return page.scripts.size() == 1; });
    EXPECT_EQ(seqs(ackedBatch(0)), (std::vector<std::string>{"0", "1", "2", "luis 0"}));
    ASSERT_EQ(watched->calls.size(), 2u);
    EXPECT_EQ(watched->calls[0].path, ana);
    EXPECT_EQ(watched->calls[0].size, 44 + 3000);
    EXPECT_EQ(watched->calls[1].path, luis);
    EXPECT_EQ(watched->calls[1].size, 44 + 500);
    EXPECT_TRUE(logged("terminado Ana - Toma 1.wav (0.0 MB)")) << logText();

    // A sync that fails acknowledges nothing of its file; the resend lands.
    watched->with([&] { return watched->failing.insert(luis); });
    chunk(luisPiece(pattern(500, 10), 500));
    chunk(wavPiece(pattern(10, 11), 3000));
    receiver->flushAcks();
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_EQ(seqs(ackedBatch(1)), (std::vector<std::string>{"0"}));
    EXPECT_TRUE(logged("error al escribir " + luis + ": Input/output error")) << logText();
    watched->with([&] { return watched->failing.erase(luis); });
    chunk(luisPiece(pattern(500, 10), 500));
    receiver->flushAcks();
    ASSERT_EQ(page.scripts.size(), 3u);
    EXPECT_EQ(seqs(ackedBatch(2)), (std::vector<std::string>{"luis 500"}));
    EXPECT_EQ(test::readFile(luis).substr(44), pattern(500, 9) + pattern(500, 10));
}

// Another source (the call engine's channel) gets its own batches; a source
// removed before its batch is synced gets nothing.
TEST_F(ReceiverTest, EverySourceGetsItsOwnAcknowledgements) {
    std::vector<Json> engine, gone;
    const auto channel = receiver->addSource([&](const Json& acks) { engine.push_back(acks); });
    const auto closed = receiver->addSource([&](const Json& acks) { gone.push_back(acks); });
    const std::string bytes = "guest bytes";
    RecordingPiece piece;
    piece.gid = "7c1e";
    piece.take = "Take 3";
    piece.kind = "wav";
    piece.ext = "wav";
    piece.name = "Ana";
    piece.seq = 17;
    piece.pi = 4;
    piece.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
    piece.size = bytes.size();
    EXPECT_TRUE(receiver->take(channel, piece));
    piece.seq = 18;
    EXPECT_TRUE(receiver->take(closed, piece));
    chunk({{"gid", "g1"}, {"seq", 1}});
    receiver->removeSource(closed);
    EXPECT_FALSE(receiver->take(closed, piece));
    receiver->flushAcks();
    EXPECT_EQ(engine, (std::vector<Json>{Json::parse(R"([{"gid":"7c1e","take":"Take 3","prio":0,"seq":17,"pi":4}])")}));
    EXPECT_TRUE(gone.empty());
    ASSERT_EQ(page.scripts.size(), 1u);
    EXPECT_EQ(ackedBatch(0), Json::parse(R"([{"gid":"g1","take":"Toma","prio":0,"seq":1,"pi":0}])"));
    EXPECT_EQ(test::readFile(folder + "/Ana - Take 3.wav").substr(44), bytes);
}

TEST(Badge, Texts) {
    const struct {
        bool recording;
        uint64_t total, acked;
        const char* text;
    } cases[] = {{false, 1000, 25, "2%"}, {true, 1000, 25, "REC"}, {true, 0, 0, "REC"}, {false, 0, 0, ""},
                 {false, 100, 100, ""}, {false, 3, 1, "33%"},     {false, 100, 200, ""}, {false, UINT64_MAX, 0, "0%"}};
    for (const auto& c : cases) EXPECT_EQ(badgeText(c.recording, c.total, c.acked), c.text);

    test::RecordingPage page;
    test::RecordingUi ui;
    TempDir dir;
    Settings settings(dir / "s.ini");
    Log log;
    Sessions sessions(settings, log, dir / "s.json", dir / "root");
    RecordingReceiver receiver(page, ui, log, sessions);
    receiver.updateBadge(false, 1000, 25);
    receiver.updateBadge(false, 0, 0);
    EXPECT_EQ(ui.badges, (std::vector<std::string>{"2%", ""}));
}

}  // namespace
}  // namespace tq::app
