// The update endpoint's answer from the releases folder. A package is a
// regular file named "tq-call_<version>_<arch>.deb" (version: digits and dots,
// at most 32 characters); it counts once "<name>.sig" is beside it. The newest
// compares its version number by number (a missing part counts 0); several
// packages of that version: the first by name. Read on every request, so a
// release is live as soon as its signature is copied in.
#pragma once

#include <optional>
#include <string>

namespace tq::server {

struct Release {
    std::string version;
    std::string file;  // name inside the folder
};

// <0, 0, >0 like strcmp, for versions of digits and dots.
int compareVersions(const std::string& a, const std::string& b);
// The version in a package name, or none when the name is not a package's.
std::optional<std::string> packageVersion(const std::string& name);
std::optional<Release> newestRelease(const std::string& folder);
// {"version":…,"url":"<base>/releases/<file>"}.
std::string updateAnswer(const Release& release, const std::string& base);
// A name that may be served from the folder: no folders, no "..", nothing hidden.
bool isReleaseFileName(const std::string& name);

}  // namespace tq::server
