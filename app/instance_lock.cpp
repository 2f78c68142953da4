/*
 * Takes an flock on the opened file and keeps the descriptor for the object's lifetime, since
 * closing it releases the lock.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tq::app {

InstanceLock::InstanceLock(const std::string& path) {
    gchar* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may change errno; only EWOULDBLOCK means another holder.
        busy = errno == EWOULDBLOCK;
        ::close(fd);
        fd = -1;
    }
}

InstanceLock::~InstanceLock() {
    if (fd >= 0) ::close(fd);
}

}  // namespace tq::app
