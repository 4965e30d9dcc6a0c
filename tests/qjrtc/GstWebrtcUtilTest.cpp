// The shared webrtcbin helpers: loopback confinement of the candidates, bounded
// waits, and the private main-loop thread.
#include "GstMainLoopThread.h"
#include "GstPromiseWaiter.h"
#include "GstWebrtcUtil.h"

#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace {

std::vector<std::string> CandidateLines(const std::string& sdp) {
    std::vector<std::string> out;
    std::istringstream in(sdp);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("a=candidate", 0) == 0) out.push_back(line);
    return out;
}

TEST(GstWebrtcUtil, LoopbackOnlyGathersExactlyOneUdpCandidateOn127001) {
    ASSERT_TRUE(qjgst::LoopbackOnly()) << "tests run with QJ_LOOPBACK_ONLY=1";
    ASSERT_TRUE(qjgst::EnsureGstInit());
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    ASSERT_TRUE(qjgst::ConfineIce(webrtc));
    GstCaps* caps = qjgst::NewH264RtpCaps();
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &trans);
    gst_caps_unref(caps);
    ASSERT_NE(trans, nullptr);
    gst_object_unref(trans);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    GstWebRTCSessionDescription* offer = nullptr;
    {
        qjgst::GstPromiseWaiter w;
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, w.Promise());
        const GstStructure* reply = w.Wait(10000);
        ASSERT_NE(reply, nullptr);
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        ASSERT_NE(offer, nullptr);
    }
    {
        qjgst::GstPromiseWaiter w;
        g_signal_emit_by_name(webrtc, "set-local-description", offer, w.Promise());
        EXPECT_NE(w.Wait(10000), nullptr);
    }
    gst_webrtc_session_description_free(offer);
    ASSERT_TRUE(qjgst::WaitIceGatheringComplete(webrtc, 10000));
    std::vector<std::string> candidates = CandidateLines(qjgst::LocalDescriptionText(webrtc));
    ASSERT_EQ(candidates.size(), 1u) << qjgst::LocalDescriptionText(webrtc);
    EXPECT_NE(candidates[0].find(" UDP "), std::string::npos) << candidates[0];
    EXPECT_NE(candidates[0].find(" 127.0.0.1 "), std::string::npos) << candidates[0];
    EXPECT_NE(candidates[0].find("typ host"), std::string::npos) << candidates[0];
    EXPECT_TRUE(qjgst::RemoteDescriptionText(webrtc).empty());
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

TEST(GstPromiseWaiter, AnUnansweredPromiseTimesOutAndALateReplyIsHarmless) {
    ASSERT_TRUE(qjgst::EnsureGstInit());
    GstPromise* late = nullptr;
    {
        qjgst::GstPromiseWaiter w;
        std::string err;
        EXPECT_EQ(w.Wait(50, &err), nullptr);
        EXPECT_EQ(err, "timed out");
        late = gst_promise_ref(w.Promise());
    }
    gst_promise_reply(late, gst_structure_new_empty("late"));  // after the waiter is gone
    gst_promise_unref(late);

    qjgst::GstPromiseWaiter w;
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "refused");
    gst_promise_reply(w.Promise(), gst_structure_new("reply", "error", G_TYPE_ERROR, error, nullptr));
    g_error_free(error);
    std::string err;
    EXPECT_EQ(w.Wait(1000, &err), nullptr);
    EXPECT_EQ(err, "refused");
}

TEST(GstMainLoopThread, RunsWorkOnItsThreadWithinABound) {
    qjgst::GstMainLoopThread loop;
    EXPECT_FALSE(loop.RunSync([] {}, 100)) << "not started yet";
    ASSERT_TRUE(loop.Start());
    std::thread::id ran;
    ASSERT_TRUE(loop.RunSync([&] { ran = std::this_thread::get_id(); }, 5000));
    EXPECT_NE(ran, std::this_thread::get_id());
    // From the loop thread itself the work runs at once instead of deadlocking.
    bool nested = false;
    ASSERT_TRUE(loop.RunSync([&] { nested = loop.RunSync([] {}, 100) && loop.IsLoopThread(); }, 5000));
    EXPECT_TRUE(nested);
    // A busy loop makes a bounded wait give up; the late work only touches shared state.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    loop.RunAsync([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    EXPECT_FALSE(loop.RunSync([flag] { *flag = true; }, 50));
    ASSERT_TRUE(loop.RunSync([] {}, 5000));
    EXPECT_TRUE(flag->load());
    loop.Stop();
    EXPECT_FALSE(loop.RunAsync([] {}));
}

}  // namespace
