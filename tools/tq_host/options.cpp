/*
 * Turns the command line into an Options value in one pass, then checks what depends on several
 * options at once. A refusal fills error with one line and returns false, which can leave the
 * options partly filled. Values not given keep the defaults of the struct.
 */
#include "tools/tq_host/options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace tq::host {

const char* const kUsage =
    "usage: tq-host PLUGIN_PATH [--param ID=RAW ...] [--rate HZ] [--block N] [--seconds S] "
    "[--in FILE.wav | --tone HZ] [--out FILE.wav] [--onsets FILE] [--state-in FILE] [--state-out FILE] [--list] [--validate]";

namespace {

// The whole text must be one finite number: "48k", an empty argument, "inf" and "1e400" are
// refused.
bool number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// Must name each option whose branch below calls value(), because value() steps to the next
// argument without checking that there is one.
bool takesValue(const std::string& arg) {
    for (const char* option : {"--param", "--rate", "--block", "--seconds", "--tone", "--in", "--out", "--onsets",
                               "--state-in", "--state-out"})
        if (arg == option) return true;
    return false;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    bool haveTone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const auto value = [&]() -> const char* { return argv[++i]; };
        double v = 0;
        if (arg == "--list") {
            o.list = true;
        } else if (arg == "--validate") {
            o.validate = true;
        } else if (takesValue(arg) && !hasValue) {
            error = arg + " needs a value";
            return false;
        } else if (arg == "--param") {
            const std::string p = value();
            const auto eq = p.find('=');
            // "gain=-6" gives gain and -6; "=3" and "gain" are refused. Repeats are kept in order,
            // so host() applies the last one last.
            if (eq == 0 || eq == std::string::npos || !number(p.c_str() + eq + 1, v)) {
                error = "--param wants ID=RAW, got '" + p + "'";
                return false;
            }
            o.params.emplace_back(p.substr(0, eq), v);
        } else if (arg == "--rate") {
            // The comma operator sets error and makes the returned value false. NaN cannot slip
            // past the comparisons, since number() refuses it.
            if (!number(value(), v) || v < 8000 || v > 768000) return error = "--rate wants 8000..768000 Hz", false;
            o.rate = v;
        } else if (arg == "--block") {
            if (!number(value(), v) || v < 1 || v > 65536 || v != std::floor(v))
                return error = "--block wants a whole number 1..65536", false;
            o.block = static_cast<int>(v);
        } else if (arg == "--seconds") {
            // 0 is allowed: host() then skips the run.
            if (!number(value(), v) || v < 0 || v > 3600) return error = "--seconds wants 0..3600", false;
            o.seconds = v;
        } else if (arg == "--tone") {
            if (!number(value(), v) || v <= 0) return error = "--tone wants a frequency above 0 Hz", false;
            o.tone = v;
            haveTone = true;
        } else if (arg == "--in") {
            o.in = value();
        } else if (arg == "--out") {
            o.out = value();
        } else if (arg == "--onsets") {
            o.onsets = value();
        } else if (arg == "--state-in") {
            o.stateIn = value();
        } else if (arg == "--state-out") {
            o.stateOut = value();
        } else if (arg.rfind("--", 0) == 0) {
            // Reached after the known options have been tried. A single dash does not count: "-x"
            // is taken as a path and fails the absolute-path test.
            error = "unknown option " + arg;
            return false;
        } else if (o.plugin.empty()) {
            o.plugin = arg;
        } else {
            error = "more than one plug-in path: " + arg;
            return false;
        }
    }
    if (o.plugin.empty()) return error = "no plug-in path given", false;
    struct stat st {};
    if (o.plugin[0] != '/' || stat(o.plugin.c_str(), &st) != 0)
        return error = "plug-in path must be an existing absolute path: " + o.plugin, false;
    if (haveTone && !o.in.empty()) return error = "--in and --tone exclude each other", false;
    // Checked after the loop because --rate may follow --tone: 5000 Hz passes at 48000 but not
    // with --rate 8000, where the limit is 4000.
    if (haveTone && o.tone >= o.rate / 2) return error = "--tone must lie below half the rate", false;
    return true;
}

}  // namespace tq::host
