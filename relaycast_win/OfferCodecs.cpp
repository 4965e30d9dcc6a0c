#include "OfferCodecs.h"

#include <gst/sdp/sdp.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool CanReceive(const GstSDPMedia* media) {
    bool bundleOnly = false;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (!a->key) continue;
        if (strcmp(a->key, "sendonly") == 0 || strcmp(a->key, "inactive") == 0) return false;
        if (strcmp(a->key, "bundle-only") == 0) bundleOnly = true;
    }
    // Port 0 rejects a section, unless it rides on the bundle's transport.
    return gst_sdp_media_get_port(media) != 0 || bundleOnly;
}

// The fmtp parameters of one payload type, or an empty text.
std::string Fmtp(const GstSDPMedia* media, int pt) {
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (!a->key || !a->value || strcmp(a->key, "fmtp") != 0) continue;
        char* end = nullptr;
        long number = strtol(a->value, &end, 10);
        if (end != a->value && number == pt) return end;
    }
    return std::string();
}

// The rtx payload type that carries retransmissions of `pt` in this section, or -1.
int RtxFor(const GstSDPMedia* media, int pt) {
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (!a->key || !a->value || strcmp(a->key, "rtpmap") != 0) continue;
        char* end = nullptr;
        long rtx = strtol(a->value, &end, 10);
        if (end == a->value || rtx < 0 || rtx > 127) continue;
        while (*end == ' ') ++end;
        if (strncasecmp(end, "rtx/90000", 9) != 0) continue;
        std::string fmtp = Fmtp(media, static_cast<int>(rtx));
        size_t apt = fmtp.find("apt=");
        if (apt != std::string::npos && strtol(fmtp.c_str() + apt + 4, nullptr, 10) == pt) return static_cast<int>(rtx);
    }
    return -1;
}

}  // namespace

bool OfferCodecs::Parse(const std::string& sdp, OfferCodecs* out, std::string* error) {
    *out = OfferCodecs();
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) {
        if (message) gst_sdp_message_free(message);
        if (error) *error = "the offer is not SDP";
        return false;
    }
    if (gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        if (error) *error = "the offer has no media section";
        return false;
    }
    for (guint m = 0; m < gst_sdp_message_medias_len(message); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, m);
        const char* kind = gst_sdp_media_get_media(media);
        if (!kind || !CanReceive(media)) continue;
        bool video = strcmp(kind, "video") == 0;
        bool audio = strcmp(kind, "audio") == 0;
        if ((video && out->h264PayloadType >= 0) || (audio && out->opusPayloadType >= 0) || (!video && !audio))
            continue;
        int fallbackH264 = -1;
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
            if (!a->key || !a->value || strcmp(a->key, "rtpmap") != 0) continue;
            char* end = nullptr;
            long pt = strtol(a->value, &end, 10);
            if (end == a->value || pt < 0 || pt > 127) continue;
            while (*end == ' ') ++end;
            if (video && strncasecmp(end, "H264/90000", 10) == 0) {
                std::string fmtp = Fmtp(media, static_cast<int>(pt));
                if (fmtp.find("packetization-mode=1") == std::string::npos) continue;
                // Our stream is constrained baseline (42e01f); prefer the type that says so.
                if (fmtp.find("profile-level-id=42e0") != std::string::npos ||
                    fmtp.find("profile-level-id=42E0") != std::string::npos) {
                    out->h264PayloadType = static_cast<int>(pt);
                    break;
                }
                if (fallbackH264 < 0) fallbackH264 = static_cast<int>(pt);
            } else if (audio && strncasecmp(end, "opus/48000", 10) == 0) {
                out->opusPayloadType = static_cast<int>(pt);
                break;
            }
        }
        if (video && out->h264PayloadType < 0) out->h264PayloadType = fallbackH264;
        if (video && out->h264PayloadType >= 0) out->h264RtxPayloadType = RtxFor(media, out->h264PayloadType);
    }
    gst_sdp_message_free(message);
    return true;
}
