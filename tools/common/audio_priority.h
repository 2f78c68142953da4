// Real-time scheduling for a host's audio thread, as a DAW asks for it: a
// thread that the scheduler shares out with every busy process starts its
// blocks late whenever the machine is loaded, and the plug-ins' FIFOs and ring
// readers then run dry. Where the system refuses (no CAP_SYS_NICE, no rtprio
// limit) the thread keeps running at normal priority.
#pragma once

#include <string>

namespace tq::tools {

// Below JACK's server (10 by default), at its clients' level, so a host in a
// JACK studio never preempts the server that feeds its bridge links.
constexpr int kAudioPriority = 5;

// Makes the calling thread SCHED_FIFO at kAudioPriority. False with the reason
// when the system refuses.
bool makeAudioThreadRealtime(std::string& why);

}  // namespace tq::tools
