// The push stream's Opus encoder and the shared sample converter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <opus/opus.h>

#include "AudioEncoder.h"
#include "AudioResampler.h"
#include "ToneShare.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One mixer block: 1024 frames of 48 kHz stereo planar float holding a sine.
AVFrame* MakeBlock(int frames, double frequency, int64_t* phase) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = frames;
    // With zero frames no buffer is allocated. The result is the empty frame that the drain test
    // hands to Encode, and *phase stays where it was.
    if (frames > 0) av_frame_get_buffer(frame, 1);
    for (int i = 0; i < frames; ++i) {
        // *phase + i is the absolute sample index, so consecutive blocks continue one sine at
        // amplitude 0.5 with no jump where they meet.
        float s = static_cast<float>(0.5 * std::sin(2 * kPi * frequency * double(*phase + i) / 48000.0));
        reinterpret_cast<float*>(frame->data[0])[i] = s;
        reinterpret_cast<float*>(frame->data[1])[i] = s;
    }
    *phase += frames;
    return frame;
}

TEST(AudioEncoder, BlocksOf1024BecomeOpusPacketsOf20msThatDecodeToTheTone) {
    AudioEncoder encoder;
    ASSERT_TRUE(encoder.Open(64000));
    // 960 samples is 20 ms at 48 kHz, the codec frame into which the 1024-sample mixer blocks are
    // cut.
    ASSERT_EQ(960, encoder.FrameSize());

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_OPUS);
    ASSERT_NE(nullptr, codec);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    decoder->sample_rate = 48000;
    av_channel_layout_default(&decoder->ch_layout, 2);
    ASSERT_EQ(0, avcodec_open2(decoder, codec, nullptr));
    AVFrame* decoded = av_frame_alloc();
    std::vector<float> left;

    int64_t phase = 0;
    int packets = 0;
    for (int block = 0; block < 15; ++block) {
        AVFrame* frame = MakeBlock(1024, 1000.0, &phase);
        std::vector<AVPacket*> out = encoder.Encode(frame);
        av_frame_free(&frame);
        // The first block gives one packet of 960 samples, and 1024 - 960 = 64 samples stay
        // buffered for the next block.
        if (block == 0) {
            EXPECT_EQ(1u, out.size()) << "the first 1024 frames hold one 960-frame packet";
            EXPECT_EQ(64, encoder.Buffered()) << "the rest waits for the next block";
        }
        for (AVPacket* packet : out) {
            // 20000 is what 960 samples at 48 kHz (20 ms) comes to in microseconds.
            EXPECT_EQ(20000, packet->duration) << "packet " << packets;
            EXPECT_GT(packet->size, 0);
            ASSERT_EQ(0, avcodec_send_packet(decoder, packet));
            while (avcodec_receive_frame(decoder, decoded) == 0) {
                ASSERT_EQ(48000, decoded->sample_rate);
                for (int i = 0; i < decoded->nb_samples; ++i) {
                    // The decoder may output planar float, packed float or packed 16-bit. In each
                    // case this takes the left channel: plane 0, the even index, or the even
                    // 16-bit sample scaled by 1/32768.
                    float s = decoded->format == AV_SAMPLE_FMT_FLTP
                                  ? reinterpret_cast<float*>(decoded->data[0])[i]
                                  : decoded->format == AV_SAMPLE_FMT_FLT
                                        ? reinterpret_cast<float*>(decoded->data[0])[2 * i]
                                        : reinterpret_cast<int16_t*>(decoded->data[0])[2 * i] / 32768.0f;
                    left.push_back(s);
                }
            }
            ++packets;
            AVPacket* p = packet;
            av_packet_free(&p);
        }
    }
    // 15 × 1024 = 15360 = 16 × 960, so after the last block the buffer is empty and exactly 16
    // packets have come out.
    EXPECT_EQ(16, packets) << "15 blocks of 1024 frames hold 16 packets of 960";
    // Skip the codec's start-up, then the decoded sound must be the tone that went in.
    ASSERT_GT(left.size(), 8000u);
    // Dropping the first 2000 decoded samples (about 42 ms) skips the decoder's start-up before
    // the spectrum is measured.
    std::vector<float> steady(left.begin() + 2000, left.end());
    EXPECT_GT(qjtest::ToneShare(steady, 1000.0, 48000), 0.8);
    // 3000 Hz is three times the 1000 Hz input and is checked to stay below 0.05.
    EXPECT_LT(qjtest::ToneShare(steady, 3000.0, 48000), 0.05);

    av_frame_free(&decoded);
    avcodec_free_context(&decoder);
}

// A voice-like sound: a gliding pitch with its overtone, its loudness moving.
AVFrame* MakeVoiceBlock(int frames, int64_t* position, double* phase) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = frames;
    av_frame_get_buffer(frame, 1);
    for (int i = 0; i < frames; ++i) {
        const double t = double(*position + i) / 48000.0;
        *phase += 2 * kPi * (200 + 150 * std::sin(2 * kPi * 3 * t)) / 48000.0;
        // A fundamental at 0.4 plus its third multiple at 0.2, under an envelope swinging between
        // 0.2 and 1.0 four times a second, so no sample exceeds 0.6.
        const float s = static_cast<float>((0.4 * std::sin(*phase) + 0.2 * std::sin(3 * *phase)) *
                                           (0.6 + 0.4 * std::sin(2 * kPi * 4 * t)));
        reinterpret_cast<float*>(frame->data[0])[i] = s;
        reinterpret_cast<float*>(frame->data[1])[i] = s;
    }
    *position += frames;
    return frame;
}

// Signal to error ratio (dB) of a left channel against a reference.
double SnrDb(const std::vector<opus_int16>& reference, const std::vector<opus_int16>& got) {
    double signal = 0, error = 0;
    // A step of 2 reads only the left samples of the interleaved stereo buffers. got must be at
    // least as long as reference.
    for (size_t i = 0; i < reference.size(); i += 2) {
        signal += double(reference[i]) * reference[i];
        error += (double(got[i]) - reference[i]) * (double(got[i]) - reference[i]);
    }
    // The +1 keeps identical buffers from dividing by zero. For example, a signal of 1e6 against
    // an error of 1e4 gives 20 dB.
    return 10 * std::log10(signal / (error + 1));
}

// A viewer that loses a packet of speech rebuilds it from the next packet's in-band
// copy; without the copy only concealment remains, which guesses nothing of a voice.
TEST(AudioEncoder, ALostPacketOfSpeechIsRebuiltFromTheNextOne) {
    AudioEncoder encoder;
    ASSERT_TRUE(encoder.Open(64000));
    std::vector<std::vector<uint8_t>> packets;
    int64_t position = 0;
    double phase = 0;
    // Each 1024-sample block yields one or two packets, so the loop can overshoot 80 by one.
    while (packets.size() < 80) {
        AVFrame* block = MakeVoiceBlock(1024, &position, &phase);
        for (AVPacket* packet : encoder.Encode(block)) {
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_free(&packet);
        }
        av_frame_free(&block);
    }
    int cases = 0;
    double rebuiltDb = 0, concealedDb = 0;
    // Losses are tried at packets 20, 29, 38, 47, 56, 65 and 74, giving seven cases. Starting at
    // 20 leaves the decoders time to settle, and lost + 1 < size keeps a next packet to recover
    // from.
    for (size_t lost = 20; lost + 1 < packets.size(); lost += 9, ++cases) {
        int error = 0;
        // Three fresh decoders per case, given identical history, so their states match right up
        // to the lost packet.
        OpusDecoder* whole = opus_decoder_create(48000, 2, &error);
        OpusDecoder* lossy = opus_decoder_create(48000, 2, &error);
        OpusDecoder* concealing = opus_decoder_create(48000, 2, &error);
        ASSERT_TRUE(whole && lossy && concealing);
        std::vector<opus_int16> reference(2 * 960), fromNext(2 * 960), guessed(2 * 960);
        // reference serves as scratch output for the shared history and is overwritten by the lost
        // packet's own decode below.
        for (size_t i = 0; i < lost; ++i)
            for (OpusDecoder* d : {whole, lossy, concealing})
                ASSERT_EQ(960, opus_decode(d, packets[i].data(), static_cast<opus_int32>(packets[i].size()),
                                           reference.data(), 960, 0));
        ASSERT_EQ(960, opus_decode(whole, packets[lost].data(), static_cast<opus_int32>(packets[lost].size()),
                                   reference.data(), 960, 0));
        const std::vector<uint8_t>& next = packets[lost + 1];
        // With the last argument 1, the decoder rebuilds the previous, lost packet from the
        // redundant copy carried inside next, instead of decoding next itself.
        ASSERT_EQ(960, opus_decode(lossy, next.data(), static_cast<opus_int32>(next.size()), fromNext.data(), 960, 1));
        // A null packet asks the decoder to conceal a loss with no data to go on.
        ASSERT_EQ(960, opus_decode(concealing, nullptr, 0, guessed.data(), 960, 0));
        rebuiltDb += SnrDb(reference, fromNext);
        concealedDb += SnrDb(reference, guessed);
        for (OpusDecoder* d : {whole, lossy, concealing}) opus_decoder_destroy(d);
    }
    // Measured: about 25 dB rebuilt, none (below 0 dB) concealed.
    EXPECT_GT(rebuiltDb / cases, 15.0);
    // The rebuilt packet must beat concealment by more than 10 dB on average, not merely pass the
    // absolute floor.
    EXPECT_GT(rebuiltDb / cases, concealedDb / cases + 10) << "rebuilt " << rebuiltDb / cases << " dB, concealed "
                                                          << concealedDb / cases << " dB";
}

TEST(AudioEncoder, EmptyBlockOnlyDrainsWhatIsAlreadyWhole) {
    AudioEncoder encoder;
    ASSERT_TRUE(encoder.Open(64000));
    int64_t phase = 0;
    AVFrame* empty = MakeBlock(0, 440.0, &phase);
    // Before any samples arrive, an empty block has nothing to drain.
    EXPECT_TRUE(encoder.Encode(empty).empty());
    AVFrame* block = MakeBlock(1024, 440.0, &phase);
    for (AVPacket* p : encoder.Encode(block)) av_packet_free(&p);
    // The 64 samples left from 1024 are fewer than 960, so an empty block produces no packet and
    // leaves the count unchanged.
    EXPECT_TRUE(encoder.Encode(empty).empty()) << "64 frames left are less than one codec frame";
    EXPECT_EQ(64, encoder.Buffered());
    av_frame_free(&block);
    av_frame_free(&empty);
}

TEST(AudioEncoder, UnopenedEncoderYieldsNothing) {
    AudioEncoder encoder;
    int64_t phase = 0;
    AVFrame* block = MakeBlock(1024, 440.0, &phase);
    EXPECT_TRUE(encoder.Encode(block).empty());
    // An unopened encoder returns nothing, whether it gets a real block or a null one.
    EXPECT_TRUE(encoder.Encode(nullptr).empty());
    av_frame_free(&block);
}

// One input format fed to the resampler in turn. rebuilds says whether it differs from the
// previous step, so SetupCount should go up by one.
struct ResampleStep {
    int rate;
    uint64_t layout;
    int format;
    bool rebuilds;
};

// The conversion context is built once per input format and rebuilt on any change of
// rate, layout or format.
TEST(AudioResampler, ContextFollowsTheInputFormat) {
    AudioResampler resampler(48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP);
    const ResampleStep steps[] = {
        {48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT, true},
        {48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT, false},
        {44100, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT, true},
        {44100, AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_FLT, true},
        {44100, AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_S16, true},
        {44100, AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_S16, false},
    };
    // 9600 floats cover the largest read: 480 frames of packed stereo need 960 floats. 480 frames
    // is 10 ms at 48 kHz.
    std::vector<float> samples(4800 * 2, 0.25f);
    int setups = 0;
    for (const ResampleStep& step : steps) {
        // Only plane 0 is set, because every format in the steps is packed into one plane. The
        // sample values do not matter here.
        const uint8_t* planes[8] = {reinterpret_cast<const uint8_t*>(samples.data())};
        AVFrame* out = resampler.Resample(planes, 480, step.rate, step.layout, step.format);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(AV_SAMPLE_FMT_FLTP, out->format);
        // Even mono input comes out as stereo planar float at 48 kHz.
        EXPECT_EQ(2, out->ch_layout.nb_channels);
        EXPECT_EQ(48000, out->sample_rate);
        if (step.rebuilds) ++setups;
        // SetupCount is cumulative, so the expected sequence over the six steps is 1, 1, 2, 3, 4,
        // 4.
        EXPECT_EQ(setups, resampler.SetupCount()) << "rate " << step.rate << " format " << step.format;
        av_frame_free(&out);
    }
}

TEST(AudioResampler, InterleavedStereoBecomesPlanarWithTheSameSamples) {
    AudioResampler resampler(48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP);
    std::vector<float> interleaved(2 * 480);
    for (int i = 0; i < 480; ++i) {
        interleaved[2 * i] = 0.5f;
        interleaved[2 * i + 1] = -0.25f;
    }
    const uint8_t* planes[8] = {reinterpret_cast<const uint8_t*>(interleaved.data())};
    // Rate and layout match the output and only the packing changes, so 480 frames in give 480
    // out, with left 0.5 and right -0.25 moved into separate planes unchanged.
    AVFrame* out = resampler.Resample(planes, 480, 48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT);
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(480, out->nb_samples);
    for (int i = 0; i < 480; ++i) {
        ASSERT_FLOAT_EQ(0.5f, reinterpret_cast<float*>(out->data[0])[i]);
        ASSERT_FLOAT_EQ(-0.25f, reinterpret_cast<float*>(out->data[1])[i]);
    }
    av_frame_free(&out);
}

// An input format the converter cannot take yields no frame (never a half-made one), and
// a later valid format works again.
TEST(AudioResampler, UnusableInputYieldsNoFrame) {
    AudioResampler resampler(48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP);
    std::vector<float> samples(2 * 480, 0.1f);
    const uint8_t* planes[8] = {reinterpret_cast<const uint8_t*>(samples.data())};
    testing::internal::CaptureStderr();
    // Neither format 99 nor a rate of 0 can be set up. Both calls are expected to return null,
    // with the failure reported on stderr, which is captured here to check its text.
    EXPECT_EQ(nullptr, resampler.Resample(planes, 480, 48000, AV_CH_LAYOUT_STEREO, 99));
    EXPECT_EQ(nullptr, resampler.Resample(planes, 480, 0, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("avresample_open failed!"));
    // After the failed set-ups, a usable format still builds a context and yields a frame.
    AVFrame* out = resampler.Resample(planes, 480, 48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLT);
    ASSERT_NE(nullptr, out);
    av_frame_free(&out);
}

}  // namespace
