// Encodes synthetic pictures with x264 (baseline, zerolatency), one access unit in
// Annex-B form per picture, the first an IDR with SPS/PPS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qjtest {

class H264TestEncoder {
public:
    H264TestEncoder(int width, int height, int fps);
    ~H264TestEncoder();
    bool ok() const { return encoder_ != nullptr; }
    // The next access unit (a moving gradient).
    std::string Next();

private:
    int width_, height_;
    int frame_ = 0;
    void* encoder_ = nullptr;
    std::vector<uint8_t> planes_;
};

}  // namespace qjtest
