/*
 * Handles stream-status messages synchronously and changes the scheduling of the very thread that
 * posts them, chosen by the factory name of the element owning it.
 */
#include "engine/media/receive_priority.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace tq::engine {

GstBusSyncReply raiseReceiveThreads(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
    GstStreamStatusType type;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    // ENTER is posted from the streaming thread itself, before its loop.
    if (type != GST_STREAM_STATUS_TYPE_ENTER || !owner) return GST_BUS_PASS;
    GstElementFactory* factory = gst_element_get_factory(owner);
    const char* kind = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
    if (std::strcmp(kind, "nicesrc") == 0 || std::strcmp(kind, "rtpjitterbuffer") == 0) {
        sched_param param{};
        param.sched_priority = kReceivePriority;
        // The handler runs in the posting thread, so pthread_self() is the streaming thread; the
        // reset flag keeps threads it creates from inheriting real-time scheduling.
        pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
    }
    return GST_BUS_PASS;
}

}  // namespace tq::engine
