/*
 * Builds the settings in layers: the caller's defaults, then the file, then the flags, the last
 * two through the same apply. loadConfig collects the flags first and applies them last, so they
 * win over the file wherever "--config" stands among them. The first failure ends the loading with
 * its message in error.
 */
#include "server/config.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>

#include "server/limits.h"

namespace tq::server {

namespace {

// Blank items vanish: "a, ,b" gives a and b, and an empty value an empty list. Items are trimmed
// inside the split array and copied out before it is freed.
std::vector<std::string> list(const std::string& value) {
    std::vector<std::string> out;
    gchar** parts = g_strsplit(value.c_str(), ",", -1);
    for (gchar** p = parts; *p != nullptr; ++p) {
        gchar* item = g_strstrip(*p);
        if (*item != '\0') out.emplace_back(item);
    }
    g_strfreev(parts);
    return out;
}

bool number(const std::string& value, long long lo, long long hi, long long& out) {
    if (value.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an older error would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    // The whole text must be used up: "80x" stops at the x and is refused. On failure out keeps
    // its value.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool apply(Config& c, const std::string& key, const std::string& value, std::string& error) {
    long long n = 0;
    // Leaves the parsed value in n for the caller's cast, which loses nothing because the range is
    // checked first.
    auto numeric = [&](long long lo, long long hi) {
        if (number(value, lo, hi, n)) return true;
        error = key + ": not a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ": " + value;
        return false;
    };
    if (key == "listen") c.listen = value;
    else if (key == "port") { if (!numeric(0, 65535)) return false; c.port = static_cast<int>(n); }
    else if (key == "tls-certificate") c.tlsCertificate = value;
    else if (key == "tls-key") c.tlsKey = value;
    else if (key == "base") c.base = value;
    else if (key == "stun") c.ice.stun = list(value);
    else if (key == "turn") c.ice.turn = list(value);
    else if (key == "turn-secret") c.ice.secret = value;
    else if (key == "turn-ttl") { if (!numeric(60, 7 * 86400)) return false; c.ice.ttlSeconds = n; }
    else if (key == "static") c.staticRoot = value;
    else if (key == "studio") c.studioRoot = value;
    else if (key == "releases") c.releasesRoot = value;
    else if (key == "max-rooms") { if (!numeric(1, 10000000)) return false; c.maxRooms = static_cast<std::size_t>(n); }
    else if (key == "max-per-address") { if (!numeric(1, 1000000)) return false; c.maxPerAddress = static_cast<std::size_t>(n); }
    else if (key == "trusted-proxies") c.trustedProxies = list(value);
    else if (key == "threads") { if (!numeric(1, kMaxLoops)) return false; c.threads = static_cast<std::size_t>(n); }
    else {
        error = "unknown setting: " + key;
        return false;
    }
    return true;
}

bool readFile(Config& c, const std::string& path, std::string& error) {
    GKeyFile* file = g_key_file_new();
    GError* e = nullptr;
    bool ok = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &e);
    if (!ok) {
        error = path + ": " + e->message;
        g_error_free(e);
    }
    // Without a [server] group the key list is null, the loop is skipped and the settings stay as
    // they were.
    gchar** keys = ok ? g_key_file_get_keys(file, "server", nullptr, nullptr) : nullptr;
    for (gchar** k = keys; ok && k != nullptr && *k != nullptr; ++k) {
        gchar* value = g_key_file_get_string(file, "server", *k, nullptr);
        ok = value != nullptr && apply(c, *k, value, error);
        // Keeps a message from apply; this one is for a null value, which never gets that far.
        if (!ok && error.empty()) error = path + ": bad value for " + *k;
        g_free(value);
    }
    g_strfreev(keys);
    g_key_file_free(file);
    return ok;
}

}  // namespace

std::optional<Config> loadConfig(int argc, const char* const* argv, const Config& defaults, std::string& error) {
    std::vector<std::pair<std::string, std::string>> flags;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0) {
            error = "unexpected argument: " + arg;
            return std::nullopt;
        }
        arg = arg.substr(2);
        std::string value;
        const auto eq = arg.find('=');
        // Splits at the first "=", so the value may contain more of them: "--base=a=b" sets base
        // to "a=b".
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            // Taken as the value whatever it looks like, even if it starts with "--".
            value = argv[++i];
        } else {
            error = "--" + arg + " needs a value";
            return std::nullopt;
        }
        if (arg == "config")
            file = value;
        else
            flags.emplace_back(arg, value);
    }
    Config c = defaults;
    if (!file.empty() && !readFile(c, file, error)) return std::nullopt;
    // Applied in command-line order, so the last of a repeated flag holds.
    for (const auto& [key, value] : flags)
        if (!apply(c, key, value, error)) return std::nullopt;
    // Checked after merging, since one of the two may come from the file and the other from a
    // flag.
    if (c.tlsCertificate.empty() != c.tlsKey.empty()) {
        error = "tls-certificate and tls-key go together";
        return std::nullopt;
    }
    return c;
}

}  // namespace tq::server
