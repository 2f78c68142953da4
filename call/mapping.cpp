#include "call/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tq::call {

Mapping::~Mapping() { close(); }

Mapping::Mapping(Mapping&& other) noexcept { *this = std::move(other); }

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        close();
        shared = std::exchange(other.shared, nullptr);
        device = other.device;
        inode = other.inode;
    }
    return *this;
}

bool Mapping::isCurrent(const char* name) const {
    if (shared == nullptr) return false;
    const int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0) return false;
    struct stat st {};
    const bool same = fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
    ::close(fd);
    return same;
}

void Mapping::close() {
    if (shared != nullptr) {
        munmap(shared, kSharedSize);
        shared = nullptr;
    }
}

bool Mapping::open(const char* name) {
    close();

    // Owner-only: any other local user could otherwise listen to the guests or
    // inject audio into the studio mix. Set explicitly so the umask does not matter.
    const int fd = shm_open(name, O_CREAT | O_RDWR, 0600);
    if (fd < 0) return false;

    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (st.st_size == 0) {
        // A fresh object. Only its creator (the owner) may narrow its mode; an
        // object made by another user keeps what that user gave it.
        if (st.st_uid == geteuid()) fchmod(fd, 0600);
        if (ftruncate(fd, static_cast<off_t>(kSharedSize)) != 0) {
            ::close(fd);
            return false;
        }
    } else if (st.st_size < static_cast<off_t>(kSharedSize)) {
        ::close(fd);
        return false;
    }

    void* p = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    shared = static_cast<Shared*>(p);
    device = st.st_dev;
    inode = st.st_ino;

    // Exactly one opener of a fresh object wins the stamp. A loser that looks
    // between the winner's two stores sees version 0 and fails this attempt;
    // callers that retry succeed next time.
    uint32_t expected = 0;
    if (shared->magic.compare_exchange_strong(expected, kMagic)) shared->version.store(kVersion);

    if (shared->magic.load() == kMagic && shared->version.load() == kVersion) return true;
    close();
    return false;
}

}  // namespace tq::call
