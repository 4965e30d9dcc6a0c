// The viewer side of the relay tests, as its own process: a PeerConnectionWrapper
// player whose pictures reach the target it was made with (PictureCheck, not the
// application object), checked against the TestPattern.
//
// Lines on standard output:  "offer <base64 SDP>" once;  "stats k=v ..." every 100 ms;
// with --trace also "picture <number> <monotonic ns>" per matching picture.
// Lines on standard input:   "answer <base64 SDP>". End of input ends the process.
#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "Base64Text.h"
#include "PeerConnectionWrapper.h"
#include "TestPattern.h"
#include "TimeUtil.h"
#include "VideoFrameTarget.h"

namespace relaytest {

// Counts the pictures the player hands on and checks them against the TestPattern
// (the player's thread).
class PictureCheck : public VideoFrameTarget {
public:
    void ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU, int strideV,
                        int width, int height) override {
        uint32_t number = 0;
        bool match = TestPattern::Match(y, u, v, strideY, strideU, strideV, width, height, &number);
        std::lock_guard<std::mutex> lock(mutex_);
        ++pictures_;
        width_ = width;
        height_ = height;
        if (match) {
            ++matched_;
            lastNumber_ = number;
            if (firstAt_ == 0) firstAt_ = NowNs();
            if (trace) printf("picture %u %lld\n", number, static_cast<long long>(NowNs()));
        }
    }

    // answeredAt: when the answer went to the player (0 before).
    void PrintStats(int64_t answeredAt) {
        std::lock_guard<std::mutex> lock(mutex_);
        long long firstMs = (firstAt_ && answeredAt) ? (firstAt_ - answeredAt) / 1000000 : -1;
        printf("stats pictures=%llu matched=%llu width=%d height=%d last=%u first_ms=%lld\n",
               static_cast<unsigned long long>(pictures_), static_cast<unsigned long long>(matched_), width_, height_,
               lastNumber_, firstMs);
        fflush(stdout);
    }

    std::atomic<bool> trace{false};

private:
    std::mutex mutex_;
    unsigned long long pictures_ = 0;
    unsigned long long matched_ = 0;
    int width_ = 0;
    int height_ = 0;
    uint32_t lastNumber_ = 0;
    int64_t firstAt_ = 0;
};

class ViewerProbeApp : public QCoreApplication {
public:
    ViewerProbeApp(int& argc, char** argv) : QCoreApplication(argc, argv) {
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == "--trace") pictures_.trace = true;
    }

    int Play() {
        std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory(qjwebrtc::PeerConnectionFactory::Create(nullptr));
        if (!factory) {
            printf("error no factory\n");
            return 1;
        }
        std::shared_ptr<PeerConnectionWrapper> player(new PeerConnectionWrapper(factory, &pictures_));
        QObject::connect(player.get(), &PeerConnectionWrapper::IceGatheringComplete, this, [](QString sdp) {
            printf("offer %s\n", Base64Text::Encode(sdp.toStdString()).c_str());
            fflush(stdout);
        });
        player->AddVideoTransceiver(nullptr, true);
        player->AddAudioTransceiver(false, true);
        player->CreateOffer();

        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, this, [&] {
            char chunk[8192];
            ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                input.setEnabled(false);
                quit();
                return;
            }
            pending_.append(chunk, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (line.compare(0, 7, "answer ") == 0) {
                    answeredAt_ = NowNs();
                    player->SetRemoteSdp("answer", QString::fromStdString(Base64Text::Decode(line.substr(7))));
                }
            }
        });
        QTimer stats;
        QObject::connect(&stats, &QTimer::timeout, this, [this] { PrintStats(); });
        stats.start(100);
        int rc = exec();
        player.reset();
        factory.reset();
        PrintStats();
        return rc;
    }

private:
    void PrintStats() { pictures_.PrintStats(answeredAt_.load()); }

    PictureCheck pictures_;
    std::string pending_;
    std::atomic<int64_t> answeredAt_{0};
};

}  // namespace relaytest
