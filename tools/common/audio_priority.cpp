/*
 * Switches the calling thread's scheduling policy through pthreads and hands back a refusal as
 * text.
 */
#include "tools/common/audio_priority.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace tq::tools {

bool makeAudioThreadRealtime(std::string& why) {
    sched_param param{};
    param.sched_priority = kAudioPriority;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (rc == 0) return true;
    // pthread functions return the error number instead of setting errno.
    why = std::strerror(rc);
    return false;
}

}  // namespace tq::tools
