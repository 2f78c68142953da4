// The guests' voices come in on GStreamer's streaming threads: libnice's
// source (socket, DTLS, SRTP, the RTP sessions) and each jitter buffer's
// output (Opus decoding and the ring write). On a loaded machine these wait
// their turn with every other busy thread, and TQ Call's raised nice value
// does not help there: it counts only against the processes of its own
// scheduling group (its session under autogroup, its cgroup under systemd).
// A wait longer than the jitter buffer's latency is a break in the guest's
// voice in the DAW. So, as a DAW's audio threads do, these threads run
// real-time where the system allows (CAP_SYS_NICE or an rtprio limit), below
// the DAW's own; their work per packet is small and bounded (pictures are
// decoded behind a queue, on a thread of their own).
#pragma once

#include <gst/gst.h>

namespace tq::engine {

// SCHED_FIFO priority: below JACK clients and hosts' audio threads (5), so
// TQ Call never preempts the DAW that reads its rings.
constexpr int kReceivePriority = 3;

// A pipeline bus's sync handler (user data unused): a streaming thread of a
// libnice source or a jitter buffer, entering its loop, is made real-time; a
// refusal leaves it as it was. Every message passes on to the bus.
GstBusSyncReply raiseReceiveThreads(GstBus* bus, GstMessage* message, gpointer);

}  // namespace tq::engine
