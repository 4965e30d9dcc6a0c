#include "PeerConnectionFactory.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include <gst/gst.h>
#include <openssl/crypto.h>

#include "GstWebrtcUtil.h"
#include "PeerConnection.h"

namespace qjwebrtc {

namespace {

// The preparation's thread, joined when the process ends (it runs for a second at most).
struct Preparation {
    std::once_flag once;
    std::thread thread;
    std::atomic<bool> done{false};
    ~Preparation() {
        if (thread.joinable()) thread.join();
    }
};

Preparation& ThePreparation() {
    // The preparation makes its key with OpenSSL. OpenSSL is not torn down at exit here:
    // webrtcbin does its DTLS on GLib's pooled threads, which nobody can join, and one
    // of them may still be inside OpenSSL, or end only after the clean-up, as the
    // process exits (its per-thread state could then no longer be freed). Should
    // something else have initialised OpenSSL first, with its clean-up, exit handlers
    // still run in reverse order of registration: the thread is joined before OpenSSL
    // is torn down, also when a program ends while the preparation runs.
    static const bool openSslReady = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)openSslReady;
    static Preparation preparation;
    return preparation;
}

}  // namespace

void PeerConnectionFactory::PrepareInBackground() {
    Preparation& preparation = ThePreparation();
    std::call_once(preparation.once, [&preparation] {
        preparation.thread = std::thread([&preparation] {
            if (qjgst::EnsureGstInit()) {
                // A DTLS decoder takes the process's certificate when it is made, and the
                // first one made generates it; webrtcbin brings its own plug-ins in. The
                // SRTP plug-in checks its ciphers when it first loads (0.1 s, more on a busy
                // machine), which the first connection's transport paid within its offer.
                for (const char* name : {"dtlsdec", "webrtcbin", "srtpdec"})
                    if (GstElement* element = gst_element_factory_make(name, nullptr)) gst_object_unref(element);
            }
            preparation.done = true;
        });
    });
}

bool PeerConnectionFactory::Prepared() { return ThePreparation().done.load(); }

void PeerConnectionFactory::FinishPreparation() {
    Preparation& preparation = ThePreparation();
    // The once flag orders this after the thread's creation, if there was one.
    std::call_once(preparation.once, [] {});
    if (preparation.thread.joinable()) preparation.thread.join();
}

PeerConnectionFactory::PeerConnectionFactory(AudioDeviceModule* audioDevice) : audioDevice_(audioDevice) {}

PeerConnectionFactory::~PeerConnectionFactory() = default;

PeerConnectionFactory* PeerConnectionFactory::Create(AudioDeviceModule* audioDevice) {
    if (!qjgst::EnsureGstInit()) {
        fprintf(stderr, "qjwebrtc: GStreamer WebRTC elements are missing\n");
        return nullptr;
    }
    return new PeerConnectionFactory(audioDevice);
}

void* PeerConnectionFactory::operator new(std::size_t size) { return ::operator new(size); }

void PeerConnectionFactory::operator delete(void* pointer) noexcept { ::operator delete(pointer); }

PeerConnection* PeerConnectionFactory::CreatePeerConnection(PeerConnectionObserver* observer,
                                                            const std::string& peerAddress) {
    auto* connection = new PeerConnection(observer, peerAddress);
    if (!connection->Start()) {
        delete connection;
        return nullptr;
    }
    return connection;
}

}  // namespace qjwebrtc
