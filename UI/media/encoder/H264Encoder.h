// H.264 encoder of the push stream: Annex-B access units, baseline profile at level 3.1,
// parameter sets in front of every key frame, no B-frames and no lookahead, so every
// picture put in yields its access unit at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct x264_t;
struct x264_nal_t;

class H264Encoder {
public:
    H264Encoder() = default;
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // True when the encoder is open. A second call keeps the first parameters. threads
    // above 1 encode each picture as that many slices at once (no picture of delay).
    bool Open(int width, int height, int bitrateKbps, int fps, int threads = 1) {
        return Open(width, height, bitrateKbps, fps, threads, Shape{4, 1.0, true});
    }
    // How the rate is spent: a key frame at least every keyFrameSeconds, and at a change
    // of scene when sceneCuts; a rate buffer of bufferSeconds (how far above the mean one
    // picture may go: a narrow link takes that long to carry it).
    struct Shape {
        int keyFrameSeconds;
        double bufferSeconds;
        bool sceneCuts;
    };
    bool Open(int width, int height, int bitrateKbps, int fps, int threads, const Shape& shape);
    // Screen content's rule for key frames: one whenever asked for (RequestKeyFrame: a
    // viewer joined or lost pictures), else one at the end of each group of four seconds
    // (what the relay's rate measure spans), and none at a change of scene. A screen's
    // change of scene (a new slide, a window brought up) is coded as well with intra
    // blocks in a predicted picture, and the encoder's scene-cut guess, made on busy or
    // noisy content, took every picture that differed much from the last for one: a key
    // frame every second or so, each spending a group's share of the rate and leaving the
    // pictures after it starved.
    static constexpr Shape kScreenShape{4, 1.0, false};
    // Changes the mean rate of an open encoder from the next picture on (the rate buffer
    // keeps its length in seconds). False when it is not open or refuses.
    bool SetBitrate(int bitrateKbps);
    bool IsOpen() const { return handle_ != nullptr; }

    // Encodes one I420 picture into output. Returns the bytes written (0: nothing came out,
    // or the encoder is not open). When the access unit is larger than capacity nothing is
    // written and the negated size it needs is returned; the unit can then be fetched with
    // CopyLastOutput until the next Encode, so the stream never loses a reference picture.
    // keepAlive: the picture is the one encoded last, sent again only to keep the stream
    // alive: every block is told unchanged and coded at the coarsest quantiser, so the
    // access unit is all skipped blocks, a few dozen bytes, and shows what the last one
    // showed. A keep-alive that falls on a key frame (asked for, or the group's end) is
    // coded as a whole picture instead: a key frame always shows the picture given.
    int Encode(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
               uint8_t* output, int capacity, bool keepAlive = false);
    // Copies the access unit of the last Encode call; same result convention as Encode.
    int CopyLastOutput(uint8_t* output, int capacity) const;
    // Makes the next picture an IDR access unit (with its parameter sets), whatever the
    // place in the group of pictures. Any thread may ask; the next Encode consumes it.
    void RequestKeyFrame() { keyFrameRequested_.store(true); }
    // Whether the access unit of the last Encode call is a key frame.
    bool LastWasKeyFrame() const { return lastKeyFrame_; }

    void Close();

private:
    // One picture through x264; false when nothing came out.
    bool EncodeOne(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                   bool keepAlive, bool idr, x264_nal_t** nals, int* count, bool* keyFrame);

    x264_t* handle_ = nullptr;
    int keyFrameInterval_ = 1;  // pictures; the encoder's group length
    int sinceKeyFrame_ = 0;     // pictures encoded since the last key frame, that one included
    bool lastKeyFrame_ = false;
    double bufferSeconds_ = 1.0;
    // Per macroblock, for keep-alive pictures: "unchanged", and a quantiser offset that
    // takes every block to the coarsest quantiser.
    std::vector<uint8_t> unchangedBlocks_;
    std::vector<float> coarsestOffsets_;
    x264_nal_t* lastNals_ = nullptr;
    int lastNalCount_ = 0;
    int lastSize_ = 0;
    std::atomic<bool> keyFrameRequested_{false};
};
