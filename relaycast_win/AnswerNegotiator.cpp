#include "AnswerNegotiator.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "GstPromiseWaiter.h"
#include "GstWebrtcUtil.h"

bool AnswerNegotiator::Answer(GstElement* webrtcbin, const std::string& offer, int timeoutMs, std::string* answer,
                              std::string* error) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(offer.c_str(), &message) != GST_SDP_OK || !message) {
        if (message) gst_sdp_message_free(message);
        *error = "the offer is not SDP";
        return false;
    }
    GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    {
        qjgst::GstPromiseWaiter waiter;
        g_signal_emit_by_name(webrtcbin, "set-remote-description", remote, waiter.Promise());
        gst_webrtc_session_description_free(remote);
        std::string reason;
        if (!waiter.Wait(timeoutMs, &reason) && !reason.empty()) {
            *error = "setting the offer failed: " + reason;
            return false;
        }
    }
    GstWebRTCSessionDescription* local = nullptr;
    {
        qjgst::GstPromiseWaiter waiter;
        g_signal_emit_by_name(webrtcbin, "create-answer", nullptr, waiter.Promise());
        std::string reason;
        const GstStructure* reply = waiter.Wait(timeoutMs, &reason);
        if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
        if (!local) {
            *error = "creating the answer failed: " + (reason.empty() ? std::string("no answer") : reason);
            return false;
        }
    }
    {
        qjgst::GstPromiseWaiter waiter;
        g_signal_emit_by_name(webrtcbin, "set-local-description", local, waiter.Promise());
        gst_webrtc_session_description_free(local);
        std::string reason;
        if (!waiter.Wait(timeoutMs, &reason) && !reason.empty()) {
            *error = "setting the answer failed: " + reason;
            return false;
        }
    }
    if (!qjgst::WaitIceGatheringComplete(webrtcbin, timeoutMs)) {
        *error = "ICE gathering did not complete in time";
        return false;
    }
    *answer = qjgst::LocalDescriptionText(webrtcbin);
    if (answer->empty()) {
        *error = "no local description";
        return false;
    }
    return true;
}
