/*
 * Holds the process-wide choice of device layer: an atomic pointer, where null selects the
 * built-in JACK one.
 */
#include "hal/hal.h"

#include <atomic>

#include "hal/jack_system.h"

namespace tq::hal {

namespace {
std::atomic<System*> installed{nullptr};
}

System& current() {
    if (System* s = installed.load()) return *s;
    static JackSystem jack;
    return jack;
}

void setCurrent(System* system) { installed.store(system); }

}  // namespace tq::hal
