// Telling whether a JACK server can be there from its socket: jackd2's in
// /dev/shm, PipeWire's in its runtime folder. Sockets are made under names of
// this test's own, so a server of this machine is neither seen nor touched.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hal/jack_presence.h"

namespace {

// A null value removes the variable instead of setting it to an empty string, so nothing from the
// previous case or the shell that ran the test stays behind.
void setOrUnset(const char* name, const char* value) {
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
}

bool has(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A Unix socket bound at `path`, as a server leaves it; -1 on failure.
int bindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // string::copy writes no terminating zero. The zeroed address and the size less one supply it,
    // and a longer path would be cut short.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // It is bind that creates the socket file. Nothing listens on it, so the mark cannot depend on
    // a connection being accepted.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
    return fd;
}

TEST(JackPresence, SocketPathsFollowTheEnvironment) {
    const std::string uid = std::to_string(getuid());
    // Each row sets all five variables and names one path that must be in the list. The first and
    // fourth rows share an environment but expect different paths, so one call has to list both
    // servers' sockets.
    const struct {
        const char *server, *promiscuous, *remote, *pipewireDir, *runtimeDir;  // null: unset
        std::string path;                                                      // one of the paths
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "/run/user/7", "/dev/shm/jack_default_" + uid + "_0"},
        {"studio", nullptr, nullptr, nullptr, "/run/user/7", "/dev/shm/jack_studio_" + uid + "_0"},
        {"studio", "audio", nullptr, nullptr, "/run/user/7", "/dev/shm/jack_studio_0"},
        {nullptr, nullptr, nullptr, nullptr, "/run/user/7", "/run/user/7/pipewire-0"},
        {nullptr, nullptr, nullptr, "/run/pw", "/run/user/7", "/run/pw/pipewire-0"},
        {nullptr, nullptr, "pw-studio", nullptr, "/run/user/7", "/run/user/7/pw-studio"},
        {nullptr, nullptr, "/run/pw/socket", nullptr, nullptr, "/run/pw/socket"},
    };
    for (const auto& c : cases) {
        setOrUnset("JACK_DEFAULT_SERVER", c.server);
        setOrUnset("JACK_PROMISCUOUS_SERVER", c.promiscuous);
        setOrUnset("PIPEWIRE_REMOTE", c.remote);
        setOrUnset("PIPEWIRE_RUNTIME_DIR", c.pipewireDir);
        setOrUnset("XDG_RUNTIME_DIR", c.runtimeDir);
        // Membership is checked, not equality, because the list also holds paths the row does not
        // name.
        EXPECT_TRUE(has(tq::hal::jackSocketPaths(), c.path)) << c.path;
    }
}

TEST(JackPresence, ASocketMarksAServerAndANewOneChangesTheMark) {
    // mkdtemp replaces the X's in place, so this must be a writable array, and it holds the real
    // folder name afterwards.
    char folder[] = "/tmp/tqpresence.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string name = "tqpresence" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    unsetenv("JACK_PROMISCUOUS_SERVER");
    setenv("PIPEWIRE_RUNTIME_DIR", folder, 1);
    unsetenv("PIPEWIRE_REMOTE");
    // These must be the paths looked up under the environment set above.
    const std::string sockets[] = {"/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0",
                                   std::string(folder) + "/pipewire-0"};
    for (const auto& socket : sockets) {
        EXPECT_EQ(tq::hal::jackServerMark(), 0u) << socket;
        int fd = bindSocket(socket);
        ASSERT_GE(fd, 0) << socket;
        const uint64_t first = tq::hal::jackServerMark();
        EXPECT_NE(first, 0u) << socket;

        close(fd);
        // Closing a bound Unix socket leaves its file behind. Without the unlink the mark would
        // not return to 0 and the second bind would fail with the address in use.
        unlink(socket.c_str());
        EXPECT_EQ(tq::hal::jackServerMark(), 0u) << socket;
        fd = bindSocket(socket);
        ASSERT_GE(fd, 0) << socket;
        // The path is the same as before, so a mark made from the path or its mere existence would
        // fail here.
        EXPECT_NE(tq::hal::jackServerMark(), first) << "a server started again at " << socket;
        close(fd);
        unlink(socket.c_str());
    }
    // rmdir removes only an empty folder, so the sockets have to be unlinked first.
    rmdir(folder);
}

}  // namespace
