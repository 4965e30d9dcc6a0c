// The host's push stream as the session drives it: the media pipeline's RTCStream in
// the program (RtcHostPushStream). The stream reports through the RtcStreamCallback it
// was created with, and no callback arrives once its destructor has returned.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "RtcStreamCallback.h"
#include "ShareSource.h"

class HostPushStream {
public:
    // Creates a stream with the bit rate in kbit/s; null when none can be made.
    using Factory = std::function<std::unique_ptr<HostPushStream>(int bitrateKbps, bool audioEnabled,
                                                                  RtcStreamCallback* callback)>;

    virtual ~HostPushStream() = default;
    virtual void SetAudioSource(int source) = 0;
    virtual void SetVideoSource(const ShareSource& source) = 0;
    virtual void SetRemoteAnswer(const std::string& sdp) = 0;
    // The callback gets the current picture again soon, also when the screen is still
    // (a recorder that just opened needs one).
    virtual void RequestPicture() {}
    // The relay has viewers whose links cannot take the stream: a second encoding of the
    // pictures at this rate (kbit/s) goes to it, 0 ends it.
    virtual void SetLowLayerRate(int kbps) { (void)kbps; }
    // Sound for the callback alone (the recorder), while the share sends none: 1 the
    // microphone, 2 the system's sound, 0 none (stops what runs). Its blocks reach
    // RtcStreamCallback::OnAudio as the share's would.
    virtual void SetRecordingSound(int source) { (void)source; }
};
