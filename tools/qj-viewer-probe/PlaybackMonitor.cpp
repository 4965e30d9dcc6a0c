/*
 * Counts the blocks of sound this process plays, using PulseAudio's threaded main loop. Start
 * connects a context. OnContextState waits until the context is ready, subscribes to sink-input
 * events and lists the existing inputs. OnSinkInput takes the first input whose process-id
 * property is this process, and OnSink opens a 16-bit mono 48 kHz record stream on that input's
 * sink monitor, limited to that one input. OnRead then counts blocks. Only one input is watched at
 * a time; when it is removed, DropStream frees the slot for the next new input. Callbacks run on
 * the loop's thread, which is why the counters are atomic.
 */
#include "PlaybackMonitor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

PlaybackMonitor::~PlaybackMonitor() {
    // Start was never called, or the loop could not be created: there is nothing to tear down.
    if (!loop_) return;
    // Holding the loop lock keeps callbacks from running while the stream and the context go away;
    // they are unhooked first so that none of them reaches a freed object.
    pa_threaded_mainloop_lock(loop_);
    DropStream();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

bool PlaybackMonitor::Start() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "qj-viewer-probe monitor");
    // The early returns leave loop_ and context_ set; the destructor frees them.
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PlaybackMonitor::OnContextState, this);
    // NOAUTOSPAWN makes the connection fail rather than start a sound server, so without a server
    // the counts stay at zero.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    return pa_threaded_mainloop_start(loop_) == 0;
}

void PlaybackMonitor::OnContextState(pa_context* context, void* handle) {
    auto* self = static_cast<PlaybackMonitor*>(handle);
    // Only the ready state is acted on; a failed or terminated context simply never subscribes.
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
    pa_context_set_subscribe_callback(context, &PlaybackMonitor::OnSubscribe, self);
    pa_operation_unref(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    pa_operation_unref(pa_context_get_sink_input_info_list(context, &PlaybackMonitor::OnSinkInput, self));
}

void PlaybackMonitor::OnSubscribe(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                                  void* handle) {
    auto* self = static_cast<PlaybackMonitor*>(handle);
    // The mask separates the event kind (new, change, remove) from the facility bits.
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // Only the removal of the input being monitored matters; other removals are ignored.
        if (index == self->monitoredInput_) self->DropStream();
        return;
    }
    if (kind == PA_SUBSCRIPTION_EVENT_NEW)
        pa_operation_unref(pa_context_get_sink_input_info(context, index, &PlaybackMonitor::OnSinkInput, self));
}

void PlaybackMonitor::OnSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* handle) {
    auto* self = static_cast<PlaybackMonitor*>(handle);
    // eol marks the end of a list reply. Once a stream exists, further inputs are ignored.
    if (eol || !info || self->stream_) return;
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    // Compares the stream's process-id property with getpid, so only this process's playback is
    // taken.
    if (!pid || std::strtol(pid, nullptr, 10) != static_cast<long>(getpid())) return;
    // Remembers the input until its sink's information arrives, which is needed to pick the
    // monitor source.
    self->pendingInput_ = info->index;
    pa_operation_unref(pa_context_get_sink_info_by_index(context, info->sink, &PlaybackMonitor::OnSink, self));
}

void PlaybackMonitor::OnSink(pa_context* context, const pa_sink_info* info, int eol, void* handle) {
    auto* self = static_cast<PlaybackMonitor*>(handle);
    // Stops when a stream was created in the meantime or no input is pending.
    if (eol || !info || self->stream_ || self->pendingInput_ == PA_INVALID_INDEX) return;
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 1};
    self->stream_ = pa_stream_new(context, "qj-viewer-probe playback", &spec, nullptr);
    if (!self->stream_) return;
    self->monitoredInput_ = self->pendingInput_;
    self->pendingInput_ = PA_INVALID_INDEX;
    pa_stream_set_monitor_stream(self->stream_, self->monitoredInput_);
    pa_stream_set_read_callback(self->stream_, &PlaybackMonitor::OnRead, self);
    pa_buffer_attr attr;
    // Setting every byte to 0xff makes each field (uint32_t)-1, which asks the server for its
    // default. Only fragsize is set below.
    std::memset(&attr, 0xff, sizeof attr);
    // 48000 samples per second at 2 bytes each is 96000 bytes per second; divided by 50 this gives
    // 1920 bytes, so one counted block is about 20 ms of sound.
    attr.fragsize = 48000 * 2 / 50;  // 20 ms
    if (pa_stream_connect_record(self->stream_, info->monitor_source_name, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        self->DropStream();
}

void PlaybackMonitor::OnRead(pa_stream* stream, size_t, void* handle) {
    auto* self = static_cast<PlaybackMonitor*>(handle);
    const void* data = nullptr;
    size_t bytes = 0;
    // Drains every readable fragment in one call. A fragment with null data still has to be
    // dropped, but it is not counted.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        if (data) {
            const auto* samples = static_cast<const int16_t*>(data);
            int peak = 0;
            // The peak is the largest absolute sample. The value is widened to int first, so
            // -32768 becomes 32768 instead of overflowing.
            for (size_t i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
            self->blocks_.fetch_add(1);
            if (peak >= kSilencePeak) self->soundBlocks_.fetch_add(1);
        }
        pa_stream_drop(stream);
    }
}

void PlaybackMonitor::DropStream() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    // Clearing the index stops a later removal event from matching the old input.
    monitoredInput_ = PA_INVALID_INDEX;
}
