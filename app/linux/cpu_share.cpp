#include "app/linux/cpu_share.h"

#include <sys/resource.h>

namespace tq::app {

int currentNice() { return getpriority(PRIO_PROCESS, 0); }

void setNice(int nice) { setpriority(PRIO_PROCESS, 0, nice); }

bool raiseCpuShare() {
    // Only ever up: a launcher that already gave more keeps it.
    if (getpriority(PRIO_PROCESS, 0) <= kCallNice) return true;
    return setpriority(PRIO_PROCESS, 0, kCallNice) == 0;
}

}  // namespace tq::app
