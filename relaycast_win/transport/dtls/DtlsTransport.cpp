#include "DtlsTransport.h"

#include "DtlsFingerprint.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr const char kSrtpProfiles[] = "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32";
// Forward-secret suites only; our own key is ECDSA, viewers may bring RSA.
constexpr const char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";
constexpr const char kExporterLabel[] = "EXTRACTOR-dtls_srtp";
constexpr uint16_t kProfileSha1_80 = 0x0001;
constexpr uint16_t kProfileSha1_32 = 0x0002;
constexpr size_t kKeySize = 16;
constexpr size_t kSaltSize = 14;
// A LAN answers within milliseconds; start retransmitting early, back off to a few seconds.
constexpr unsigned int kFirstRetransmitUs = 200 * 1000;
constexpr unsigned int kLongestRetransmitUs = 3 * 1000 * 1000;
// Enough reads to consume the largest datagram we accept, then stop regardless.
constexpr int kMaxReadsPerDatagram = 8;

// Hands each datagram OpenSSL writes straight to the owner's send function: a memory BIO
// would run a flight's datagrams together and lose their boundaries.
BIO_METHOD* DatagramMethod(int (*write)(BIO*, const char*, int), long (*control)(BIO*, int, long, void*))
{
    static BIO_METHOD* method = [&] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qj dtls datagram");
        if (m) {
            BIO_meth_set_write(m, write);
            BIO_meth_set_ctrl(m, control);
        }
        return m;
    }();
    return method;
}

std::string OpenSslReason()
{
    const unsigned long code = ERR_peek_last_error();
    if (!code)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

DtlsTransport::DtlsTransport(std::shared_ptr<DtlsCertificate> certificate, DtlsRole role,
    std::string remoteFingerprint, SendFunction send)
    : m_certificate(std::move(certificate))
    , m_role(role)
    , m_remoteFingerprintText(std::move(remoteFingerprint))
    , m_send(std::move(send))
{
    if (auto parsed = DtlsFingerprint::Parse(m_remoteFingerprintText))
        m_remoteFingerprint = std::make_unique<DtlsFingerprint>(*parsed);
}

DtlsTransport::~DtlsTransport()
{
    // Nothing OpenSSL does from here on may reach the send function.
    if (m_output)
        BIO_set_data(m_output, nullptr);
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
    OPENSSL_cleanse(&m_keys, sizeof m_keys);
}

bool DtlsTransport::SetUp()
{
    if (!m_certificate) {
        Fail("no local certificate");
        return false;
    }
    if (!m_remoteFingerprint) {
        Fail("invalid remote fingerprint");
        return false;
    }
    BIO_METHOD* method = DatagramMethod(&DtlsTransport::WriteDatagram, &DtlsTransport::ControlDatagram);
    m_context = SSL_CTX_new(DTLS_method());
    bool ok = method && m_context;
    ok = ok && SSL_CTX_set_min_proto_version(m_context, DTLS1_2_VERSION) == 1;
    ok = ok && SSL_CTX_set_cipher_list(m_context, kCipherList) == 1;
    ok = ok && SSL_CTX_use_certificate(m_context, m_certificate->Certificate()) == 1;
    ok = ok && SSL_CTX_use_PrivateKey(m_context, m_certificate->PrivateKey()) == 1;
    ok = ok && SSL_CTX_check_private_key(m_context) == 1;
    // Returns 0 on success.
    ok = ok && SSL_CTX_set_tlsext_use_srtp(m_context, kSrtpProfiles) == 0;
    if (!ok) {
        Fail("cannot set up DTLS: " + OpenSslReason());
        return false;
    }
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Self-signed certificates carry no chain worth checking: the fingerprint is the trust.
    SSL_CTX_set_cert_verify_callback(m_context, &DtlsTransport::VerifyCertificate, this);
    // A resumed session would skip the certificate check.
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(m_context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_QUERY_MTU);

    m_ssl = SSL_new(m_context);
    m_input = BIO_new(BIO_s_mem());
    m_output = BIO_new(method);
    if (!m_ssl || !m_input || !m_output) {
        BIO_free(m_input);
        BIO_free(m_output);
        m_input = m_output = nullptr;
        Fail("cannot set up DTLS: " + OpenSslReason());
        return false;
    }
    // An empty input is "try again later", not end of stream.
    BIO_set_mem_eof_return(m_input, -1);
    BIO_set_data(m_output, this);
    BIO_set_init(m_output, 1);
    SSL_set_bio(m_ssl, m_input, m_output);
    if (SSL_set_mtu(m_ssl, kMaxDatagramSize) <= 0) {
        Fail("cannot set the DTLS datagram size");
        return false;
    }
    DTLS_set_timer_cb(m_ssl, &DtlsTransport::NextRetransmitUs);
    if (m_role == DtlsRole::kClient)
        SSL_set_connect_state(m_ssl);
    else
        SSL_set_accept_state(m_ssl);
    return true;
}

void DtlsTransport::Start()
{
    if (m_state != DtlsState::kNew)
        return;
    ERR_clear_error();
    if (!SetUp()) {
        ERR_clear_error();
        return;
    }
    m_state = DtlsState::kConnecting;
    if (m_role == DtlsRole::kClient)
        ContinueHandshake();
    ERR_clear_error();
}

void DtlsTransport::Receive(const uint8_t* data, size_t size)
{
    if (!m_ssl || !data || size == 0 || size > kMaxReceiveSize)
        return;
    if (m_state != DtlsState::kConnecting && m_state != DtlsState::kConnected)
        return;
    ERR_clear_error();
    if (BIO_write(m_input, data, static_cast<int>(size)) != static_cast<int>(size)) {
        DropPendingInput();
        return;
    }
    if (m_state == DtlsState::kConnecting)
        ContinueHandshake();
    if (m_state == DtlsState::kConnected)
        DrainAfterHandshake();
    // Whatever OpenSSL left unread (a malformed tail) must not pile up.
    DropPendingInput();
    ERR_clear_error();
}

void DtlsTransport::OnTimer()
{
    if (!m_ssl || (m_state != DtlsState::kConnecting && m_state != DtlsState::kConnected))
        return;
    ERR_clear_error();
    if (DTLSv1_handle_timeout(m_ssl) < 0)
        Fail("handshake timed out: the peer stopped answering");
    ERR_clear_error();
}

int DtlsTransport::NextTimeoutMs() const
{
    if (!m_ssl || (m_state != DtlsState::kConnecting && m_state != DtlsState::kConnected))
        return -1;
    timeval left {};
    if (DTLSv1_get_timeout(m_ssl, &left) != 1)
        return -1;
    const long long ms = static_cast<long long>(left.tv_sec) * 1000 + (left.tv_usec + 999) / 1000;
    return static_cast<int>(std::min<long long>(ms, 24LL * 60 * 60 * 1000));
}

bool DtlsTransport::KeyMaterial(SrtpKeyMaterial* out) const
{
    if (!out || !m_haveKeys || m_state != DtlsState::kConnected)
        return false;
    *out = m_keys;
    return true;
}

void DtlsTransport::Close()
{
    if (m_state == DtlsState::kFailed || m_state == DtlsState::kClosed)
        return;
    if (m_ssl && m_state == DtlsState::kConnected) {
        ERR_clear_error();
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
    m_state = DtlsState::kClosed;
    m_haveKeys = false;
    OPENSSL_cleanse(&m_keys, sizeof m_keys);
}

void DtlsTransport::ContinueHandshake()
{
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        CompleteHandshake();
        return;
    }
    const int error = SSL_get_error(m_ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return;
    if (m_certificateRejected) {
        Fail("fingerprint mismatch: the peer's certificate does not match the remote fingerprint");
        return;
    }
    FailFromOpenSsl("handshake failed", error);
}

void DtlsTransport::CompleteHandshake()
{
    // The verify callback already ran; checking again here also covers any path that
    // could finish a handshake without it.
    X509* peer = SSL_get0_peer_certificate(m_ssl);
    if (!peer) {
        Fail("the peer presented no certificate");
        return;
    }
    if (!m_remoteFingerprint->Matches(peer)) {
        Fail("fingerprint mismatch: the peer's certificate does not match the remote fingerprint");
        return;
    }
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(m_ssl);
    if (!profile || (profile->id != kProfileSha1_80 && profile->id != kProfileSha1_32)) {
        Fail("the handshake negotiated no SRTP profile");
        return;
    }
    // Exported as client key, server key, client salt, server salt.
    uint8_t material[2 * (kKeySize + kSaltSize)];
    if (SSL_export_keying_material(m_ssl, material, sizeof material, kExporterLabel,
            sizeof kExporterLabel - 1, nullptr, 0, 0) != 1) {
        Fail("cannot export the SRTP keys: " + OpenSslReason());
        return;
    }
    const uint8_t* clientKey = material;
    const uint8_t* serverKey = material + kKeySize;
    const uint8_t* clientSalt = material + 2 * kKeySize;
    const uint8_t* serverSalt = clientSalt + kSaltSize;
    const bool client = m_role == DtlsRole::kClient;
    m_keys.profile = static_cast<uint16_t>(profile->id);
    std::memcpy(m_keys.localKey, client ? clientKey : serverKey, kKeySize);
    std::memcpy(m_keys.localSalt, client ? clientSalt : serverSalt, kSaltSize);
    std::memcpy(m_keys.remoteKey, client ? serverKey : clientKey, kKeySize);
    std::memcpy(m_keys.remoteSalt, client ? serverSalt : clientSalt, kSaltSize);
    OPENSSL_cleanse(material, sizeof material);
    m_haveKeys = true;
    m_state = DtlsState::kConnected;
}

void DtlsTransport::DrainAfterHandshake()
{
    // Media never travels inside DTLS here: application data is read and dropped. Reading
    // is still what answers a retransmitted final flight and notices alerts.
    std::array<uint8_t, 4096> scratch;
    for (int i = 0; i < kMaxReadsPerDatagram; ++i) {
        const int result = SSL_read(m_ssl, scratch.data(), static_cast<int>(scratch.size()));
        if (result > 0)
            continue;
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        if (error == SSL_ERROR_ZERO_RETURN) {
            m_state = DtlsState::kClosed;
            m_haveKeys = false;
            OPENSSL_cleanse(&m_keys, sizeof m_keys);
        } else {
            FailFromOpenSsl("connection failed", error);
        }
        break;
    }
    OPENSSL_cleanse(scratch.data(), scratch.size());
}

void DtlsTransport::Fail(const std::string& reason)
{
    if (m_state == DtlsState::kFailed || m_state == DtlsState::kClosed)
        return;
    m_state = DtlsState::kFailed;
    m_error = reason;
    m_haveKeys = false;
    OPENSSL_cleanse(&m_keys, sizeof m_keys);
}

void DtlsTransport::FailFromOpenSsl(const char* what, int sslError)
{
    std::string reason = what;
    if (sslError == SSL_ERROR_SSL)
        reason += ": " + OpenSslReason();
    else
        reason += ": OpenSSL error " + std::to_string(sslError);
    Fail(reason);
}

void DtlsTransport::DropPendingInput()
{
    if (m_input)
        (void)BIO_reset(m_input);
}

int DtlsTransport::VerifyCertificate(X509_STORE_CTX* store, void* self)
{
    auto* transport = static_cast<DtlsTransport*>(self);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf && transport->m_remoteFingerprint && transport->m_remoteFingerprint->Matches(leaf)) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    transport->m_certificateRejected = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

int DtlsTransport::WriteDatagram(BIO* bio, const char* data, int size)
{
    auto* transport = static_cast<DtlsTransport*>(BIO_get_data(bio));
    if (size <= 0)
        return 0;
    if (transport && transport->m_send)
        transport->m_send(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
    return size;
}

long DtlsTransport::ControlDatagram(BIO*, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING:
    case BIO_CTRL_WPENDING:
        return 0;
    default:
        // MTU queries and the rest: the datagram size is fixed through SSL_set_mtu.
        return 0;
    }
}

unsigned int DtlsTransport::NextRetransmitUs(SSL*, unsigned int previousUs)
{
    if (previousUs == 0)
        return kFirstRetransmitUs;
    return std::min(previousUs * 2, kLongestRetransmitUs);
}
