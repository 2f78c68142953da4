/*
 * Builds candidate socket paths from environment variables, then folds the inode and modification
 * time of those that are sockets into one number, which a caller compares with an earlier value to
 * notice a new server.
 */
#include "hal/jack_presence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tq::hal {

namespace {
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
}  // namespace

std::vector<std::string> jackSocketPaths() {
    std::vector<std::string> paths;
    std::string server = env("JACK_DEFAULT_SERVER");
    if (server.empty()) server = "default";
    // A promiscuous server (shared by all users) leaves the user id out of the name.
    const std::string user = std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr ? "" : "_" + std::to_string(getuid());
    paths.push_back("/dev/shm/jack_" + server + user + "_0");

    std::string remote = env("PIPEWIRE_REMOTE");
    if (remote.empty()) remote = "pipewire-0";
    // An absolute remote is used as it is; a relative one needs a directory, and with neither
    // variable set no path is added.
    if (remote[0] == '/') {
        paths.push_back(remote);
    } else {
        std::string dir = env("PIPEWIRE_RUNTIME_DIR");
        if (dir.empty()) dir = env("XDG_RUNTIME_DIR");
        if (!dir.empty()) paths.push_back(dir + "/" + remote);
    }
    return paths;
}

uint64_t jackServerMark() {
    uint64_t mark = 0;
    for (const auto& path : jackSocketPaths()) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        const uint64_t stamp = static_cast<uint64_t>(info.st_ino) * 1000003u ^
                               static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u ^
                               static_cast<uint64_t>(info.st_mtim.tv_nsec);
        // Multiplying makes the result depend on path order. The check below keeps 0 for no socket
        // found, even if the arithmetic wraps to it.
        mark = mark * 31u + stamp + 1u;
        if (mark == 0) mark = 1;
    }
    return mark;
}

}  // namespace tq::hal
