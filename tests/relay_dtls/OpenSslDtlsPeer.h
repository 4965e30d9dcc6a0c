#pragma once

#include "DtlsCertificate.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

// A bare OpenSSL DTLS client over memory BIOs, for what our own transport would never
// do: arrive without a certificate, send application data, ask to renegotiate.
class OpenSslDtlsPeer {
public:
    explicit OpenSslDtlsPeer(const DtlsCertificate* certificate)
    {
        m_context = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_tlsext_use_srtp(m_context, "SRTP_AES128_CM_SHA1_80");
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        if (certificate) {
            SSL_CTX_use_certificate(m_context, certificate->Certificate());
            SSL_CTX_use_PrivateKey(m_context, certificate->PrivateKey());
        }
        m_ssl = SSL_new(m_context);
        m_in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(m_in, -1);
        SSL_set_bio(m_ssl, m_in, out);
        SSL_set_connect_state(m_ssl);
    }
    ~OpenSslDtlsPeer()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        ERR_clear_error();
    }
    OpenSslDtlsPeer(const OpenSslDtlsPeer&) = delete;
    OpenSslDtlsPeer& operator=(const OpenSslDtlsPeer&) = delete;

    SSL* ssl() const { return m_ssl; }
    void Deliver(const std::vector<uint8_t>& datagram) { BIO_write(m_in, datagram.data(), static_cast<int>(datagram.size())); }

    // Everything the peer has written since the last call (one or more records).
    std::vector<uint8_t> TakeOutput()
    {
        char* data = nullptr;
        const long size = BIO_get_mem_data(SSL_get_wbio(m_ssl), &data);
        std::vector<uint8_t> bytes;
        if (size > 0)
            bytes.assign(data, data + size);
        (void)BIO_reset(SSL_get_wbio(m_ssl));
        return bytes;
    }

private:
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
};
