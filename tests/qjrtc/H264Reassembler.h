// Rebuilds an Annex-B H.264 stream from RTP payloads (single NAL units, STAP-A
// aggregates, FU-A fragments) and decodes it with FFmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qjtest {

class H264Reassembler {
public:
    H264Reassembler();
    ~H264Reassembler();
    // Adds one RTP payload; false for a payload that breaks the format.
    bool AddPayload(const uint8_t* data, int len);
    const std::string& AnnexB() const { return stream_; }

    // Decodes everything gathered so far; counts the pictures and keeps the size
    // of the last one. False when the decoder could not be opened.
    bool Decode(int* pictures, int* width, int* height);

    // Decodes an Annex-B stream the same way; with lastY, also keeps the luma of the
    // last picture (width x height bytes, rows packed).
    static bool DecodeAnnexB(const std::string& stream, int* pictures, int* width, int* height,
                             std::vector<uint8_t>* lastY = nullptr);

private:
    std::string stream_;
    std::string fragment_;
    bool inFragment_ = false;
};

}  // namespace qjtest
