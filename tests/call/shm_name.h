// Ring names unique to one test run, unlinked when the test ends.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace tq::test {

class ShmName {
public:
    ShmName() {
        static std::atomic<int> counter{0};
        name = "/tqtest." + std::to_string(getpid()) + "." + std::to_string(counter++);
        shm_unlink(name.c_str());
    }
    ~ShmName() { shm_unlink(name.c_str()); }
    const char* c_str() const { return name.c_str(); }

private:
    std::string name;
};

}  // namespace tq::test
