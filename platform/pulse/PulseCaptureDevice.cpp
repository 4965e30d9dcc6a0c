/*
 * Captures audio from a PulseAudio source through a threaded main loop that each device owns. Open
 * connects a context, then finds the endpoint through server, sink and source lookups whose
 * callbacks fill a Lookup and signal the loop. It then connects a record stream in native float at
 * the source's own rate and channel map. Every wait runs with the main-loop lock held, and the C
 * callbacks only signal the loop so the waiting thread wakes and rechecks state. NextPacket copies
 * one fragment at a time out of the stream under the same lock, and Close tears everything down
 * and can be called again.
 */
#include "PulseCaptureDevice.h"

#include <pulse/pulseaudio.h>

#include <cstring>

// Results of one asynchronous lookup, filled by a callback on the main-loop thread while Open
// waits: done marks that the callback has finished, and found that an entry came back. Each step
// of Open uses a fresh one.
struct PulseCaptureDevice::Lookup {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool found = false;
    std::string defaultSource;
    std::string defaultSink;
    std::string monitorSource;  // of the sink looked up
    std::string description;
    bool isMonitor = false;
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
};

namespace {

using Lookup = PulseCaptureDevice::Lookup;

// Context and stream state changes only wake the thread waiting in WaitContextReady or
// WaitStreamReady, which rereads the state itself.
void OnContextState(pa_context*, void* user) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0); }

void OnStreamState(pa_stream*, void* user) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0); }

// Server info arrives once, so done is set whether or not info is null; a null info leaves the
// default names empty, and resolving them later ends in kNotFound.
void OnServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* lookup = static_cast<Lookup*>(user);
    if (info) {
        lookup->found = true;
        if (info->default_source_name) lookup->defaultSource = info->default_source_name;
        if (info->default_sink_name) lookup->defaultSink = info->default_sink_name;
    }
    lookup->done = true;
    pa_threaded_mainloop_signal(lookup->loop, 0);
}

// List callbacks may fire for several entries before the end: only the first entry is kept, and
// done is set only on a nonzero eol (end of list or failure).
void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* lookup = static_cast<Lookup*>(user);
    if (info && !lookup->found) {
        lookup->found = true;
        if (info->monitor_source_name) lookup->monitorSource = info->monitor_source_name;
    }
    if (eol != 0) {
        lookup->done = true;
        pa_threaded_mainloop_signal(lookup->loop, 0);
    }
}

// A source whose monitor_of_sink is a valid index plays back a sink. Its description, or else its
// name, becomes the device name, and its spec and map shape the stream.
void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* lookup = static_cast<Lookup*>(user);
    if (info && !lookup->found) {
        lookup->found = true;
        lookup->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        lookup->description = info->description ? info->description : (info->name ? info->name : "");
        lookup->sampleSpec = info->sample_spec;
        lookup->map = info->channel_map;
    }
    if (eol != 0) {
        lookup->done = true;
        pa_threaded_mainloop_signal(lookup->loop, 0);
    }
}

// Waits (main-loop lock held) for an operation's callback to mark the lookup done.
void WaitLookup(pa_threaded_mainloop* loop, pa_context* context, pa_operation* op, Lookup* lookup) {
    // A null operation means the request was not sent, so the lookup stays not found.
    if (!op) return;
    // Stopping also when the operation ends or the context leaves READY keeps a lost server from
    // blocking Open forever; pa_threaded_mainloop_wait releases the lock while it sleeps, so
    // callbacks can run.
    while (!lookup->done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
           pa_context_get_state(context) == PA_CONTEXT_READY) {
        pa_threaded_mainloop_wait(loop);
    }
    pa_operation_unref(op);
}

// Mono counts as front centre, and positions with no matching speaker give 0.
uint64_t SpeakerBit(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_MONO:
        case PA_CHANNEL_POSITION_FRONT_CENTER: return 0x4;
        case PA_CHANNEL_POSITION_FRONT_LEFT: return 0x1;
        case PA_CHANNEL_POSITION_FRONT_RIGHT: return 0x2;
        case PA_CHANNEL_POSITION_LFE: return 0x8;
        case PA_CHANNEL_POSITION_REAR_LEFT: return 0x10;
        case PA_CHANNEL_POSITION_REAR_RIGHT: return 0x20;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return 0x40;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return 0x80;
        case PA_CHANNEL_POSITION_REAR_CENTER: return 0x100;
        case PA_CHANNEL_POSITION_SIDE_LEFT: return 0x200;
        case PA_CHANNEL_POSITION_SIDE_RIGHT: return 0x400;
        default: return 0;
    }
}

}  // namespace

// Close stops the loop thread before freeing what its callbacks touch.
PulseCaptureDevice::~PulseCaptureDevice() { Close(); }

// The error code is read before Close drops the context, and it is 0 when there is no context yet.
// Callers must release the main-loop lock first, because Close stops the loop.
AudioCaptureDevice::OpenResult PulseCaptureDevice::Fail(const char* text, std::string* error, long* code) {
    if (error) *error = text;
    if (code) *code = context_ ? pa_context_errno(context_) : 0;
    Close();
    return OpenResult::kFailed;
}

// Called with the lock held: true on READY, false once the context reaches a failed or terminated
// state.
bool PulseCaptureDevice::WaitContextReady() {
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(loop_);
    }
}

bool PulseCaptureDevice::WaitStreamReady() {
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(loop_);
    }
}

AudioCaptureDevice::OpenResult PulseCaptureDevice::Open(const std::string& deviceId, bool isInput,
                                                        std::string* error, long* code) {
    // Releases any earlier connection so Open can be repeated on one object.
    Close();
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return Fail("Failed to create enumerator", error, code);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "QJScreenShare");
    if (!context_) return Fail("Failed to create enumerator", error, code);
    pa_context_set_state_callback(context_, OnContextState, loop_);
    // With NOAUTOSPAWN, connecting fails when no server runs instead of starting one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Fail("Failed to create enumerator", error, code);
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return Fail("Failed to create enumerator", error, code);

    // Everything up to the stream being ready runs under the lock, so callbacks cannot change a
    // Lookup between checks.
    pa_threaded_mainloop_lock(loop_);
    if (!WaitContextReady()) {
        pa_threaded_mainloop_unlock(loop_);
        return Fail("Failed to create enumerator", error, code);
    }

    Lookup server;
    server.loop = loop_;
    WaitLookup(loop_, context_, pa_context_get_server_info(context_, OnServerInfo, &server), &server);

    std::string sourceName;
    if (deviceId == "default") {
        if (isInput) {
            sourceName = server.defaultSource;
        } else if (!server.defaultSink.empty()) {
            // For output, the system sound is taken from the monitor source of the default sink,
            // found by a second lookup. An empty default sink leaves sourceName empty.
            Lookup sink;
            sink.loop = loop_;
            WaitLookup(loop_, context_,
                       pa_context_get_sink_info_by_name(context_, server.defaultSink.c_str(), OnSinkInfo, &sink), &sink);
            sourceName = sink.monitorSource;
        }
    } else {
        // An explicit id, monitor or not, is taken as a source name; only the isInput check below
        // rejects a monitor.
        sourceName = deviceId;
    }

    Lookup source;
    source.loop = loop_;
    // An empty name skips the lookup, so source.found stays false and Open reports kNotFound.
    if (!sourceName.empty()) {
        WaitLookup(loop_, context_,
                   pa_context_get_source_info_by_name(context_, sourceName.c_str(), OnSourceInfo, &source), &source);
    }
    // A monitor plays back what an output plays: it is the system sound, never a microphone.
    if (!source.found || (isInput && source.isMonitor)) {
        // Unlocked before Close, which stops the loop.
        pa_threaded_mainloop_unlock(loop_);
        Close();
        return OpenResult::kNotFound;
    }

    name_ = source.description;
    rate_ = source.sampleSpec.rate;
    channels_ = source.sampleSpec.channels;
    mask_ = 0;
    for (int i = 0; i < source.map.channels; ++i) mask_ |= SpeakerBit(source.map.map[i]);
    // The mask is kept only when each channel adds its own bit. Two channels both mapped to mono
    // give 0x4, one bit for two channels, so the mask becomes 0.
    if (__builtin_popcountll(mask_) != channels_) mask_ = 0;

    // The stream asks for native-endian float at the source's own rate and channels, with the
    // source's channel map, so the server need not resample or remix.
    pa_sample_spec sampleSpec;
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    sampleSpec.rate = rate_;
    sampleSpec.channels = static_cast<uint8_t>(channels_);
    stream_ = pa_stream_new(context_, "QJScreenShare capture", &sampleSpec, &source.map);
    if (!stream_) {
        pa_threaded_mainloop_unlock(loop_);
        return Fail("Failed to activate client context", error, code);
    }
    pa_stream_set_state_callback(stream_, OnStreamState, loop_);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // The other buffer fields are left to the server (-1). fragsize asks for about 10 ms a packet:
    // at 48000 Hz stereo float, 480 frames times 8 bytes is 3840 bytes. ADJUST_LATENCY below has
    // the server size its buffering from this.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleSpec));
    // A vanished source must end the stream (so the owner reconnects to the new default),
    // not silently move it elsewhere.
    const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    // Records from the same source the lookup found; WaitStreamReady fails when the stream ends in
    // a failed or terminated state.
    if (pa_stream_connect_record(stream_, sourceName.c_str(), &attr, flags) < 0 || !WaitStreamReady()) {
        pa_threaded_mainloop_unlock(loop_);
        return Fail("Failed to get initialize audio client", error, code);
    }
    pa_threaded_mainloop_unlock(loop_);
    // Room for 100 ms, so ordinary packets need no reallocation: at 48000 Hz stereo, 4800 frames
    // times 2 channels is 9600 floats.
    packet_.reserve(static_cast<size_t>(rate_ / 10) * channels_);
    return OpenResult::kOk;
}

int PulseCaptureDevice::NextPacket(const float** data, int* frames, bool* silent) {
    *data = nullptr;
    *frames = 0;
    *silent = false;
    // A device never opened, or closed after a failure, is reported as gone.
    if (!loop_ || !stream_) return -1;
    pa_threaded_mainloop_lock(loop_);
    // A lost server or a removed source shows up here as the context or stream leaving READY.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        pa_threaded_mainloop_unlock(loop_);
        return -1;
    }
    const void* bytes = nullptr;
    size_t size = 0;
    if (pa_stream_peek(stream_, &bytes, &size) < 0) {
        pa_threaded_mainloop_unlock(loop_);
        return -1;
    }
    // An empty read buffer needs no drop, and the caller simply polls again.
    if (size == 0) {
        pa_threaded_mainloop_unlock(loop_);
        return 0;
    }
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels_);
    // Bytes become whole frames: 3840 bytes of stereo float is 3840 / 8 = 480 frames.
    const size_t count = size / frameBytes;
    // A null pointer with a nonzero size is a hole in the stream, so the frames are reported as
    // silent with no data.
    if (bytes) {
        // Copied so the stream's memory is handed back at once; the vector only grows.
        packet_.resize(count * channels_);
        std::memcpy(packet_.data(), bytes, count * frameBytes);
        *data = packet_.data();
    } else {
        *silent = true;
    }
    // Dropping releases the peeked fragment, and it follows every nonempty peek before the next
    // peek.
    pa_stream_drop(stream_);
    pa_threaded_mainloop_unlock(loop_);
    *frames = static_cast<int>(count);
    return 1;
}

// Stopping the loop first waits for its thread to end, so no callback runs while the objects below
// are torn down. State callbacks are cleared so disconnecting signals nothing, and each pointer is
// reset so a second Close does nothing.
void PulseCaptureDevice::Close() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // The loop goes last because the context was created from its API.
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}
