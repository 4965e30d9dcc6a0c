// GStreamer's dtls elements (OpenSSL underneath, but their own handshake driving, BIO
// and key export) are what viewers run; both roles must agree on the SRTP keys with them.
#include "DtlsFingerprint.h"
#include "DtlsTransport.h"

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// GStreamer's names for the SRTP authentication it negotiated.
constexpr guint kGstAuthSha1_32 = 1;
constexpr guint kGstAuthSha1_80 = 2;

std::string CertificatePemFingerprint(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    std::string fingerprint = DtlsFingerprint::Of(certificate, "sha-256");
    X509_free(certificate);
    BIO_free(bio);
    return fingerprint;
}

std::string PropertyString(GstElement* element, const char* name)
{
    gchar* value = nullptr;
    g_object_get(element, name, &value, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

std::string BufferBytes(GstBuffer* buffer)
{
    if (!buffer)
        return {};
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    std::string bytes(reinterpret_cast<const char*>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

std::string KeyAndSalt(const uint8_t* key, const uint8_t* salt)
{
    return std::string(reinterpret_cast<const char*>(key), 16) + std::string(reinterpret_cast<const char*>(salt), 14);
}

class DtlsGstreamerInterop : public ::testing::TestWithParam<DtlsRole> {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        GstElementFactory* factory = gst_element_factory_find("dtlsenc");
        if (!factory)
            GTEST_SKIP() << "GStreamer's dtls plugin is not installed";
        gst_object_unref(factory);
    }
};

TEST_P(DtlsGstreamerInterop, BothEndsDeriveTheSameSrtpKeys)
{
    const DtlsRole ourRole = GetParam();
    auto certificate = DtlsCertificate::Generate();
    ASSERT_TRUE(certificate);

    static int connectionNumber = 0;
    const std::string id = "qj-dtls-interop-" + std::to_string(++connectionNumber);
    const std::string description = "appsrc name=in is-live=true format=bytes caps=application/x-dtls"
                                    " ! dtlsdec name=dec connection-id=" + id + " ! fakesink async=false"
                                    " dtlsenc name=enc connection-id=" + id
        + " is-client=" + (ourRole == DtlsRole::kServer ? "true" : "false")
        + " ! appsink name=out sync=false async=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");

    const std::string theirFingerprint = CertificatePemFingerprint(PropertyString(dec, "pem"));
    ASSERT_FALSE(theirFingerprint.empty());

    size_t largest = 0;
    DtlsTransport ours(certificate, ourRole, theirFingerprint, [&](const uint8_t* data, size_t size) {
        largest = std::max(largest, size);
        GstBuffer* buffer = gst_buffer_new_memdup(data, size);
        gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    });
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ours.Start();

    GstBuffer* encoderKey = nullptr;
    GstBuffer* decoderKey = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && ours.State() != DtlsState::kFailed) {
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_MSECOND)) {
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                ours.Receive(map.data, map.size);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        if (ours.NextTimeoutMs() == 0)
            ours.OnTimer();
        if (!encoderKey)
            g_object_get(enc, "encoder-key", &encoderKey, nullptr);
        if (!decoderKey)
            g_object_get(dec, "decoder-key", &decoderKey, nullptr);
        if (encoderKey && decoderKey && ours.State() == DtlsState::kConnected)
            break;
    }
    ASSERT_EQ(ours.State(), DtlsState::kConnected) << ours.Error();
    ASSERT_TRUE(encoderKey && decoderKey) << "GStreamer never finished its side";

    SrtpKeyMaterial keys;
    ASSERT_TRUE(ours.KeyMaterial(&keys));
    // What GStreamer encrypts with is what we decrypt with.
    EXPECT_EQ(BufferBytes(encoderKey), KeyAndSalt(keys.remoteKey, keys.remoteSalt));
    EXPECT_NE(BufferBytes(encoderKey), KeyAndSalt(keys.localKey, keys.localSalt));
    // What it decrypts with is what we encrypt with.
    EXPECT_EQ(BufferBytes(decoderKey), KeyAndSalt(keys.localKey, keys.localSalt));
    gst_buffer_unref(decoderKey);
    guint auth = 0;
    g_object_get(enc, "srtp-auth", &auth, nullptr);
    EXPECT_EQ(auth, keys.profile == 0x0001 ? kGstAuthSha1_80 : kGstAuthSha1_32);
    EXPECT_TRUE(keys.profile == 0x0001 || keys.profile == 0x0002);
    // And it saw our certificate, the one our fingerprint names.
    EXPECT_EQ(CertificatePemFingerprint(PropertyString(dec, "peer-pem")), certificate->Fingerprint());
    EXPECT_LE(largest, DtlsTransport::kMaxDatagramSize);

    gst_buffer_unref(encoderKey);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* e : { in, out, dec, enc })
        gst_object_unref(e);
    gst_object_unref(pipeline);
}

// Their certificate is not the one we were told about: we refuse it, whichever side we are.
TEST_P(DtlsGstreamerInterop, RefusesTheirCertificateUnderAnotherFingerprint)
{
    const DtlsRole ourRole = GetParam();
    auto certificate = DtlsCertificate::Generate();
    auto stranger = DtlsCertificate::Generate();
    ASSERT_TRUE(certificate && stranger);

    static int connectionNumber = 0;
    const std::string id = "qj-dtls-refuse-" + std::to_string(++connectionNumber);
    const std::string description = "appsrc name=in is-live=true format=bytes caps=application/x-dtls"
                                    " ! dtlsdec name=dec connection-id=" + id + " ! fakesink async=false"
                                    " dtlsenc name=enc connection-id=" + id
        + " is-client=" + (ourRole == DtlsRole::kServer ? "true" : "false")
        + " ! appsink name=out sync=false async=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");

    DtlsTransport ours(certificate, ourRole, stranger->Fingerprint(), [&](const uint8_t* data, size_t size) {
        gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_new_memdup(data, size));
    });
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ours.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && ours.State() == DtlsState::kConnecting) {
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_MSECOND)) {
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                ours.Receive(map.data, map.size);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        if (ours.NextTimeoutMs() == 0)
            ours.OnTimer();
    }
    EXPECT_EQ(ours.State(), DtlsState::kFailed);
    EXPECT_NE(ours.Error().find("fingerprint mismatch"), std::string::npos) << ours.Error();

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(BothRoles, DtlsGstreamerInterop,
    ::testing::Values(DtlsRole::kServer, DtlsRole::kClient),
    [](const ::testing::TestParamInfo<DtlsRole>& info) {
        return info.param == DtlsRole::kServer ? std::string("WeAreServer") : std::string("WeAreClient");
    });

} // namespace
