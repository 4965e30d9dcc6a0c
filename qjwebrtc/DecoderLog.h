// What libavcodec's decoders say about the video they are given goes to the log at a
// bounded pace. A host picks what the viewer decodes: a stream broken on purpose makes
// the H.264 decoder write lines for every unit (kilobytes a second) for as long as the
// host likes, and the log would fill the disk.
//
// Decoders' messages share one allowance per process: in each window of kWindowNs the
// first kLinesPerWindow lines are written as libavcodec writes them, and the next window
// opens with one line telling how many were left out. Messages of anything else of
// libav* (encoders, muxers) are written as before.
#pragma once

#include <cstdint>

namespace qjwebrtc {
namespace DecoderLog {

constexpr int kLinesPerWindow = 10;
constexpr int64_t kWindowNs = 10LL * 1000 * 1000 * 1000;

// Puts the allowance in place for the whole process; once is enough, later calls do nothing.
void Install();

// Lines of decoders written and left out since Install (diagnostics).
uint64_t LinesWritten();
uint64_t LinesLeftOut();

}  // namespace DecoderLog
}  // namespace qjwebrtc
