/*
 * Installs a process-wide libav log callback that paces messages from decoder contexts and passes
 * all others to the default callback. State shared under g_mutex holds the current time window,
 * how many lines it wrote and left out, and whether a line sent in parts is still open. The totals
 * sit in atomics, so they can be read without the lock. The count of lines left out is printed
 * when a later decoder line opens the next window.
 */
#include "DecoderLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "TimeUtil.h"

namespace qjwebrtc {
namespace DecoderLog {

namespace {

std::once_flag g_installed;
std::mutex g_mutex;
int64_t g_windowStartNs = 0;
int g_linesInWindow = 0;
uint64_t g_leftOutInWindow = 0;
// A line may come in parts (a message without its line end, continued by the next): the
// parts follow the decision taken for its first.
bool g_lineOpen = false;
bool g_lineWritten = false;
std::atomic<uint64_t> g_written{0};
std::atomic<uint64_t> g_leftOut{0};

// A libav logging context begins with a pointer to its AVClass, so that first word identifies an
// AVCodecContext before its codec is read to tell decoders from encoders.
bool IsDecoder(void* object) {
    if (!object) return false;
    const AVClass* objectClass = *static_cast<const AVClass* const*>(object);
    if (objectClass != avcodec_get_class()) return false;
    const AVCodecContext* context = static_cast<const AVCodecContext*>(object);
    return context->codec && av_codec_is_decoder(context->codec);
}

void Callback(void* object, int level, const char* format, va_list arguments) {
    // Messages above the current log level pass straight through, so they never use up the
    // allowance.
    if (level > av_log_get_level() || !IsDecoder(object)) {
        av_log_default_callback(object, level, format, arguments);
        return;
    }
    const size_t length = format ? std::strlen(format) : 0;
    const bool endsLine = length > 0 && format[length - 1] == '\n';
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the first part of a line opens windows and takes the allowance; its later parts reuse
    // g_lineWritten.
    if (!g_lineOpen) {
        const int64_t now = NowNs();
        // A window starts at the first decoder line and lasts kWindowNs; e.g. at 10 lines per 10
        // s, an 11th line at 3 s is dropped and counted, and the first line at or after 10 s
        // prints the count and opens a new window.
        if (g_windowStartNs == 0 || now - g_windowStartNs >= kWindowNs) {
            if (g_leftOutInWindow > 0) {
                std::fprintf(stderr, "qjwebrtc: %llu more lines of the video decoder were not logged\n",
                             static_cast<unsigned long long>(g_leftOutInWindow));
            }
            g_windowStartNs = now;
            g_linesInWindow = 0;
            g_leftOutInWindow = 0;
        }
        g_lineWritten = g_linesInWindow < kLinesPerWindow;
        if (g_lineWritten) {
            ++g_linesInWindow;
            g_written.fetch_add(1);
        } else {
            ++g_leftOutInWindow;
            g_leftOut.fetch_add(1);
        }
    }
    // A format without a trailing newline keeps the line open, so its continuation gets the same
    // decision.
    g_lineOpen = !endsLine;
    if (g_lineWritten) av_log_default_callback(object, level, format, arguments);
}

}  // namespace

void Install() {
    // call_once lets several decoders call Install from their own threads with a single
    // installation.
    std::call_once(g_installed, [] { av_log_set_callback(&Callback); });
}

uint64_t LinesWritten() { return g_written.load(); }
uint64_t LinesLeftOut() { return g_leftOut.load(); }

}  // namespace DecoderLog
}  // namespace qjwebrtc
