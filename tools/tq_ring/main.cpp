// tq-ring: look at the five call rings, write a test signal into one, or read
// one back through the drift-compensating reader. For checking a studio set-up
// and for tests; its output formats are an interface.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call/clock.h"
#include "call/mapping.h"
#include "call/name.h"
#include "call/reader.h"
#include "call/writer.h"
#include "tools/common/wav.h"

namespace {

using namespace tq::call;

// Set by the signal handler and polled by the write and read loops, which then end after the
// current block.
volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

// Since this does not return, the parsing helpers can end a bad command line from any depth and
// need no error result.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "tq-ring: %s\n", why.c_str());
    std::exit(2);
}

// Sleeps to an absolute monotonic time, so a deadline already past returns at once. A signal that
// does not ask for the end resumes the same wait; one that does cuts it short.
void sleepUntil(double t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = static_cast<long>((t - static_cast<double>(ts.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !interrupted) {}
}

// ---- status ------------------------------------------------------------------

// Maps an existing ring read-only; never creates one.
const Shared* peek(const char* name) {
    const int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    // The size is checked first because touching mapped pages beyond the end of the object would
    // raise SIGBUS.
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kSharedSize))
        p = mmap(nullptr, kSharedSize, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor; the caller unmaps it with the same size.
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<const Shared*>(p);
}

// Length of the valid UTF-8 sequence at p, or 0. Names come from other processes
// and may be cut inside a character.
int utf8Length(const unsigned char* p) {
    const unsigned char c = p[0];
    // The high bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two bytes.
    // A stray continuation byte such as 0x80 matches no pattern and gives 0.
    const int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0) return 0;
    // The terminating zero is no continuation byte, so a character cut off at the end of the
    // string stops the loop before it reads past that end.
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

// A JSON string; bytes that are not valid UTF-8 become U+FFFD.
std::string jsonString(const char* s) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p;) {
        const int n = utf8Length(p);
        // Skips a single byte and tries again at the next: a string ending in the cut sequence E2
        // 82 gives two replacement characters.
        if (n == 0) {
            out += "\\ufffd";
            ++p;
        } else if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p++);
        } else if (*p < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", *p++);
            out += b;
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
            p += n;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(v)) return "null";
    char b[32];
    std::snprintf(b, sizeof b, "%.15g", v);  // shortest form that reads back as the same double
    if (std::strtod(b, nullptr) != v) std::snprintf(b, sizeof b, "%.17g", v);
    std::string s = b;
    // Keeps whole values recognisable as floating point: 48000 is printed as 48000.0, while 1e+20
    // stays as it is.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

int status(int argc, char** argv) {
    bool json = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else usage(std::string("unknown option ") + argv[i]);
    }
    const char* names[5] = {kStudioName, inName(1), inName(2), inName(3), inName(4)};
    // Read once, so the ages of all rings refer to the same moment.
    const double now = monotonicSeconds();
    std::string out = json ? "{\"rings\":[" : "";
    for (int r = 0; r < 5; ++r) {
        const Shared* s = peek(names[r]);
        if (json) {
            if (r) out += ",";
            out += "{\"ring\":" + jsonString(names[r]) + ",\"exists\":" + (s ? "true" : "false");
        }
        if (s == nullptr) {
            // A missing ring still gets its entry, in JSON an object with only the ring's name and
            // "exists" false.
            out += json ? "}" : std::string(names[r]) + "  missing\n";
            continue;
        }
        char name[128];
        getName(s, name, sizeof name);
        const Anchor a = readAnchor(*s);
        const double age = now - a.time;
        if (json) {
            out += ",\"magic\":" + std::to_string(s->magic.load()) + ",\"version\":" + std::to_string(s->version.load()) +
                   ",\"generation\":" + std::to_string(s->generation.load()) +
                   ",\"sampleRate\":" + jsonNumber(s->sampleRate.load()) +
                   ",\"maxBlock\":" + std::to_string(s->maxBlock.load()) +
                   ",\"written\":" + std::to_string(s->written.load()) +
                   ",\"anchorFrame\":" + std::to_string(a.frame) + ",\"anchorTime\":" + jsonNumber(a.time) +
                   ",\"age\":" + jsonNumber(age) + ",\"name\":" + jsonString(name) + "}";
        } else {
            char line[512];
            std::snprintf(line, sizeof line,
                          "%s  magic=0x%08x version=%u generation=%u sampleRate=%g maxBlock=%d written=%llu "
                          "anchorFrame=%llu anchorTime=%.6f age=%.3fs name=\"%s\"\n",
                          names[r], s->magic.load(), s->version.load(), s->generation.load(), s->sampleRate.load(),
                          s->maxBlock.load(), static_cast<unsigned long long>(s->written.load()),
                          static_cast<unsigned long long>(a.frame), a.time, age, name);
            out += line;
        }
        munmap(const_cast<Shared*>(s), kSharedSize);
    }
    if (json) out += "]}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

// ---- write and read ------------------------------------------------------------

struct Options {
    // The ring stays null until an option names one, which parse() checks at the end. Negative
    // seconds mean running until a signal, and the block size is set by parse() because writing
    // and reading have different defaults.
    const char* ring = nullptr;
    bool guest = false;
    double tone = 440, rate = 48000, seconds = -1, level = -12;
    int block = 0;
    std::string wav, out, name;
    bool hasName = false;
};

double positive(const char* opt, const char* v) {
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    // Refuses text without a number, trailing characters as in "48k", and infinity; writing the
    // test as !(d > 0) also catches NaN.
    if (end == v || *end != 0 || !(d > 0) || !std::isfinite(d)) usage(std::string(opt) + " needs a positive number");
    return d;
}

// Unlike positive(), accepts zero and negative values, which a level in dB needs.
double number(const char* opt, const char* v) {
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end == v || *end != 0 || !std::isfinite(d)) usage(std::string(opt) + " needs a number");
    return d;
}

// The writing flag also decides which options exist: --tone is unknown when reading, and --out
// when writing.
Options parse(int argc, char** argv, bool writing) {
    Options o;
    o.block = writing ? 480 : 512;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index, so the value is not taken for the next option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--guest") {
            const double g = number("--guest", value());
            // Comparing before the cast refuses 1.5, which the cast would turn into 1.
            if (g != 1 && g != 2 && g != 3 && g != 4) usage("--guest must be 1 to 4");
            o.ring = inName(static_cast<int>(g));
            o.guest = true;
        } else if (a == "--studio") {
            o.ring = kStudioName;
        } else if (a == "--rate") {
            o.rate = positive("--rate", value());
        } else if (a == "--block") {
            const double b = positive("--block", value());
            if (b != std::floor(b) || b > 8192) usage("--block must be a whole number of frames from 1 to 8192");
            o.block = static_cast<int>(b);
        } else if (a == "--seconds") {
            o.seconds = positive("--seconds", value());
        } else if (writing && a == "--tone") {
            o.tone = positive("--tone", value());
        } else if (writing && a == "--wav") {
            o.wav = value();
        } else if (writing && a == "--name") {
            o.name = value();
            o.hasName = true;
        } else if (writing && a == "--level") {
            o.level = number("--level", value());
        } else if (!writing && a == "--out") {
            o.out = value();
        } else {
            usage("unknown option " + a);
        }
    }
    // Checked after the loop so that the options may come in any order.
    if (o.ring == nullptr) usage("say which ring: --guest N or --studio");
    if (!writing && o.out.empty()) usage("read needs --out FILE.wav");
    if (o.hasName && !o.guest) usage("--name is for guest rings");
    return o;
}

int write(int argc, char** argv) {
    const Options o = parse(argc, argv, true);
    tq::tools::WavData wav;
    if (!o.wav.empty()) {
        std::string error;
        if (!tq::tools::readWav(o.wav, wav, error)) usage(error);
    }
    Mapping map;
    if (!map.open(o.ring)) {
        std::fprintf(stderr, "tq-ring: cannot open %s\n", o.ring);
        return 1;
    }
    if (o.hasName) setName(map.shared, o.name.c_str());

    // A WAV file is played at its own rate, which overrides --rate.
    const double rate = o.wav.empty() ? o.rate : wav.rate;
    // Decibels to amplitude: -12 gives about 0.251.
    const double gain = std::pow(10.0, o.level / 20.0);
    std::vector<float> left(o.block), right(o.block);
    Writer writer;
    uint64_t frame = 0;
    const double start = monotonicSeconds();
    const double period = o.block / rate;
    for (uint64_t k = 0; !interrupted; ++k) {
        // Tested between blocks, so the last block is written whole: one second at 48000 Hz with
        // 480 frames takes exactly 100 blocks.
        if (o.seconds >= 0 && static_cast<double>(frame) >= o.seconds * rate) break;
        for (int i = 0; i < o.block; ++i, ++frame) {
            if (!o.wav.empty()) {
                // The frame count wraps at the file's length, so the file repeats until the time
                // is up.
                const size_t j = frame % wav.left.size();
                // The level is relative to -12 dB here: the default leaves the file unchanged, and
                // -6 about doubles it.
                left[i] = static_cast<float>(wav.left[j] * gain / std::pow(10.0, -12.0 / 20.0));
                right[i] = static_cast<float>(wav.right[j] * gain / std::pow(10.0, -12.0 / 20.0));
            } else {
                // The phase comes from the frame count, so it runs on across blocks without adding
                // up rounding errors. Keeping only the fraction of a cycle keeps the argument of
                // the sine small.
                const double ph = std::fmod(static_cast<double>(frame) * o.tone / rate, 1.0);
                left[i] = right[i] = static_cast<float>(gain * std::sin(2 * M_PI * ph));
            }
        }
        writer.write(*map.shared, left.data(), right.data(), o.block, rate);
        // Deadlines count from the start, not from the last wake-up, so delays do not add up over
        // a long run.
        sleepUntil(start + static_cast<double>(k + 1) * period);
    }
    return 0;
}

int read(int argc, char** argv) {
    const Options o = parse(argc, argv, false);
    tq::tools::WavWriter out;
    if (!out.open(o.out, static_cast<int>(std::lround(o.rate)))) usage("cannot write " + o.out);
    Mapping map;
    if (!map.open(o.ring)) {
        std::fprintf(stderr, "tq-ring: cannot open %s\n", o.ring);
        return 1;
    }
    Reader reader;
    std::vector<float> left(o.block), right(o.block);
    const double start = monotonicSeconds();
    const double period = o.block / o.rate;
    uint64_t frames = 0;
    for (uint64_t k = 0; !interrupted; ++k) {
        if (o.seconds >= 0 && static_cast<double>(frames) >= o.seconds * o.rate) break;
        // Block k is due k periods after the start, so the first is pulled at once and, with 512
        // frames at 48000 Hz, the second about 10.67 ms later.
        sleepUntil(start + static_cast<double>(k) * period);
        // The time is read after the sleep, so the reader is given the actual moment of the pull,
        // not the planned one.
        reader.pull(map.shared, left.data(), right.data(), o.block, o.rate, monotonicSeconds());
        out.write(left.data(), right.data(), o.block);
        frames += static_cast<uint64_t>(o.block);
    }
    // A recording counts as done only when closing the file succeeds, and the counters are printed
    // only then.
    if (!out.close()) {
        std::fprintf(stderr, "tq-ring: writing %s failed\n", o.out.c_str());
        return 1;
    }
    std::printf("underruns=%d resyncs=%d\n", reader.underruns, reader.resyncs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    // The handler only sets a flag, so Ctrl-C during a recording still lets read() close its file
    // and print its counters.
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (argc < 2) usage("usage: tq-ring status [--json] | write ... | read ...");
    const std::string cmd = argv[1];
    if (cmd == "status") return status(argc, argv);
    if (cmd == "write") return write(argc, argv);
    if (cmd == "read") return read(argc, argv);
    usage("unknown command " + cmd);
}
