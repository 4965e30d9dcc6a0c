#pragma once

#include "DtlsCertificate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

class DtlsFingerprint;

// a=setup:passive means the viewer connects to us, so we are the server.
enum class DtlsRole { kServer, kClient };
enum class DtlsState { kNew, kConnecting, kConnected, kFailed, kClosed };

struct SrtpKeyMaterial {
    uint16_t profile = 0; // 0x0001 AES128_CM_SHA1_80, 0x0002 AES128_CM_SHA1_32
    uint8_t localKey[16] = {};   // what we encrypt with
    uint8_t localSalt[14] = {};
    uint8_t remoteKey[16] = {};  // what the peer encrypts with
    uint8_t remoteSalt[14] = {};
};

// The DTLS handshake with one viewer, only to agree on SRTP keys. It does no I/O:
// the owner feeds it the datagrams that arrive on the viewer's socket and sends what it
// hands to SendFunction. One thread at a time (the owner serialises calls); SendFunction
// runs synchronously inside Start/Receive/OnTimer/Close and must not call back into
// this transport. Every outgoing datagram is at most kMaxDatagramSize bytes.
class DtlsTransport {
public:
    using SendFunction = std::function<void(const uint8_t* data, size_t size)>;

    static constexpr size_t kMaxDatagramSize = 1200;
    // Larger datagrams are dropped unread.
    static constexpr size_t kMaxReceiveSize = 16 * 1024;

    // remoteFingerprint is the peer's SDP fingerprint ("sha-256 AB:CD:..."); a peer whose
    // certificate does not match it fails the transport.
    DtlsTransport(std::shared_ptr<DtlsCertificate> certificate, DtlsRole role,
        std::string remoteFingerprint, SendFunction send);
    ~DtlsTransport();
    DtlsTransport(const DtlsTransport&) = delete;
    DtlsTransport& operator=(const DtlsTransport&) = delete;

    // Client: sends the first flight. Server: waits for it, with no timer of its own, so
    // the owner bounds how long a silent peer may take. Datagrams received before Start
    // are dropped. Retransmissions back off from 200 ms to 3 s; after about 30 s without
    // an answer the transport fails.
    void Start();
    // One received datagram (first byte 20..63).
    void Receive(const uint8_t* data, size_t size);
    // Retransmits the last flight once NextTimeoutMs() has run out.
    void OnTimer();
    // Milliseconds until OnTimer is due (0: now); -1 when no timer is pending.
    int NextTimeoutMs() const;
    DtlsState State() const { return m_state; }
    // Why the transport failed; never contains key material.
    std::string Error() const { return m_error; }
    // The SRTP keys while connected; false before, and after a close or failure.
    bool KeyMaterial(SrtpKeyMaterial* out) const;
    // Sends close_notify (when a session exists) and ends the transport.
    void Close();

private:
    static int VerifyCertificate(struct x509_store_ctx_st* store, void* self);
    static int WriteDatagram(BIO* bio, const char* data, int size);
    static long ControlDatagram(BIO* bio, int command, long number, void* pointer);
    static unsigned int NextRetransmitUs(SSL* ssl, unsigned int previousUs);

    bool SetUp();
    void ContinueHandshake();
    void CompleteHandshake();
    void DrainAfterHandshake();
    void Fail(const std::string& reason);
    void FailFromOpenSsl(const char* what, int sslError);
    void DropPendingInput();

    std::shared_ptr<DtlsCertificate> m_certificate;
    DtlsRole m_role;
    std::string m_remoteFingerprintText;
    std::unique_ptr<DtlsFingerprint> m_remoteFingerprint;
    SendFunction m_send;

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_input = nullptr;  // owned by m_ssl
    BIO* m_output = nullptr; // owned by m_ssl

    DtlsState m_state = DtlsState::kNew;
    std::string m_error;
    bool m_certificateRejected = false;
    bool m_haveKeys = false;
    SrtpKeyMaterial m_keys;
};
