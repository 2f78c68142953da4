/*
 * Finds the package to offer as an update and words the answer. newestRelease walks the folder,
 * lets packageVersion filter each name and take it apart, checks that package and signature are
 * files, and keeps the best by compareVersions; updateAnswer turns that into JSON. compareVersions
 * does no checking of its own and relies on packageVersion having let through only digits and
 * dots.
 */
#include "server/releases.h"

#include <dirent.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace tq::server {

namespace {

constexpr const char* kPrefix = "tq-call_";
constexpr const char* kSuffix = ".deb";

bool isRegular(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Next number of a version from `at`; moves `at` past it and its dot.
unsigned long long nextPart(const std::string& v, std::size_t& at) {
    unsigned long long n = 0;
    while (at < v.size() && v[at] != '.') {
        n = n * 10 + static_cast<unsigned>(v[at] - '0');
        ++at;
    }
    if (at < v.size()) ++at;
    return n;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    // The longer version decides when to stop, and a used-up one yields 0: 1.10 beats 1.9 because
    // 10 > 9, and 1.2 equals 1.2.0.
    while (i < a.size() || j < b.size()) {
        const unsigned long long x = nextPart(a, i), y = nextPart(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<std::string> packageVersion(const std::string& name) {
    const std::string prefix = kPrefix, suffix = kSuffix;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    // tq-call_1.10.2_amd64.deb leaves 1.10.2_amd64; the first underscore ends the version, and
    // something must follow it.
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto underscore = middle.find('_');
    if (underscore == std::string::npos || underscore + 1 == middle.size()) return std::nullopt;
    const std::string version = middle.substr(0, underscore);
    if (version.empty() || version.size() > 32 || version.front() == '.' || version.back() == '.') return std::nullopt;
    // Every part is 1–9 digits, so a part always fits and "1..2" is refused.
    std::size_t run = 0;
    for (const char c : version) {
        if (c == '.') {
            if (run == 0) return std::nullopt;
            run = 0;
        } else if (c < '0' || c > '9' || ++run > 9) {
            return std::nullopt;
        }
    }
    // The part after the version has not been checked until here.
    if (!isReleaseFileName(name)) return std::nullopt;
    return version;
}

std::optional<Release> newestRelease(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<Release> best;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const auto version = packageVersion(name);
        if (!version || !isRegular(folder + "/" + name) || !isRegular(folder + "/" + name + ".sig")) continue;
        const int order = best ? compareVersions(*version, best->version) : 1;
        // readdir gives no set order, so the name breaks ties, such as 1.2 against 1.2.0, and the
        // choice does not depend on how the folder is listed.
        if (order > 0 || (order == 0 && name < best->file)) best = Release{*version, name};
    }
    ::closedir(dir);
    return best;
}

std::string updateAnswer(const Release& release, const std::string& base) {
    // Trailing slashes are dropped so that one slash stands before releases, however base was
    // written.
    std::string root = base;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return nlohmann::ordered_json{{"version", release.version}, {"url", root + "/releases/" + release.file}}.dump();
}

bool isReleaseFileName(const std::string& name) {
    // No slash is among the allowed characters, so a name cannot lead out of the folder, and the
    // leading-dot test rules out "." and "..".
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == '+' || c == '~';
        if (!ok) return false;
    }
    return true;
}

}  // namespace tq::server
