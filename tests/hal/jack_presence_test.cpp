// Telling whether a JACK server can be there from its socket: jackd2's in
// /dev/shm, PipeWire's in its runtime folder. Runs isolated: both folders are
// the test's own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hal/jack_presence.h"

namespace {

// A listening-less Unix socket bound at `path`, as a server leaves it; -1 on failure.
int bindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
    return fd;
}

TEST(JackPresence, AServerSocketMarksAServerAndANewOneChangesTheMark) {
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "/tmp";
    const std::string uid = std::to_string(getuid());
    const struct {
        const char* server;            // JACK_DEFAULT_SERVER, null: unset
        const char* remote;            // PIPEWIRE_REMOTE, null: unset
        std::string socket;            // where that server listens
    } cases[] = {
        {nullptr, nullptr, "/dev/shm/jack_default_" + uid + "_0"},
        {"tqpresence", nullptr, "/dev/shm/jack_tqpresence_" + uid + "_0"},
        {nullptr, nullptr, runtime + "/pipewire-0"},
        {nullptr, "tq-pw", runtime + "/tq-pw"},
        {nullptr, "/dev/shm/tq-pw-absolute", "/dev/shm/tq-pw-absolute"},
    };
    for (const auto& c : cases) {
        if (c.server != nullptr) setenv("JACK_DEFAULT_SERVER", c.server, 1); else unsetenv("JACK_DEFAULT_SERVER");
        if (c.remote != nullptr) setenv("PIPEWIRE_REMOTE", c.remote, 1); else unsetenv("PIPEWIRE_REMOTE");
        unlink(c.socket.c_str());
        EXPECT_EQ(tq::hal::jackServerMark(), 0u) << c.socket;

        int fd = bindSocket(c.socket);
        ASSERT_GE(fd, 0) << c.socket;
        const uint64_t first = tq::hal::jackServerMark();
        EXPECT_NE(first, 0u) << c.socket;

        close(fd);
        unlink(c.socket.c_str());
        EXPECT_EQ(tq::hal::jackServerMark(), 0u) << c.socket;
        fd = bindSocket(c.socket);
        ASSERT_GE(fd, 0) << c.socket;
        EXPECT_NE(tq::hal::jackServerMark(), first) << "a restarted server at " << c.socket;
        close(fd);
        unlink(c.socket.c_str());
    }
    unsetenv("JACK_DEFAULT_SERVER");
    unsetenv("PIPEWIRE_REMOTE");
}

}  // namespace
