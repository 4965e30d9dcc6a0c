#include "OfferTransport.h"

#include <gst/sdp/sdp.h>

#include <cctype>
#include <cstring>

namespace {

const char* Attribute(const GstSDPMessage* message, const GstSDPMedia* media, const char* key) {
    const char* value = gst_sdp_media_get_attribute_val(media, key);
    return value ? value : gst_sdp_message_get_attribute_val(message, key);
}

bool HasAttribute(const GstSDPMedia* media, const char* key) {
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (a->key && strcmp(a->key, key) == 0) return true;
    }
    return false;
}

// ICE credentials are plain ice-chars of bounded length; anything else is refused
// before it ever reaches a STUN exchange.
bool IceText(const std::string& text, size_t minLength, size_t maxLength) {
    if (text.size() < minLength || text.size() > maxLength) return false;
    for (char c : text)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
    return true;
}

}  // namespace

bool OfferTransport::Parse(const std::string& sdp, OfferTransport* out, std::string* error) {
    *out = OfferTransport();
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) {
        if (message) gst_sdp_message_free(message);
        *error = "the offer is not SDP";
        return false;
    }
    bool ok = true;
    std::string ufrag, pwd, fingerprint, setup;
    for (guint m = 0; m < gst_sdp_message_medias_len(message) && ok; ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, m);
        Section section;
        const char* kind = gst_sdp_media_get_media(media);
        const char* protocol = gst_sdp_media_get_proto(media);
        const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
        const char* format = gst_sdp_media_formats_len(media) ? gst_sdp_media_get_format(media, 0) : nullptr;
        section.kind = kind ? kind : "";
        section.protocol = protocol ? protocol : "";
        section.mid = mid ? mid : "";
        section.firstFormat = format ? format : "0";
        bool rejected = gst_sdp_media_get_port(media) == 0 && !HasAttribute(media, "bundle-only");
        section.canReceive = !rejected && !HasAttribute(media, "sendonly") && !HasAttribute(media, "inactive");
        if (section.mid.empty() || section.mid.size() > 32) {
            *error = "a media section of the offer has no usable mid";
            ok = false;
            break;
        }
        if (section.canReceive) {
            const char* u = Attribute(message, media, "ice-ufrag");
            const char* p = Attribute(message, media, "ice-pwd");
            const char* f = Attribute(message, media, "fingerprint");
            const char* s = Attribute(message, media, "setup");
            // Everything rides on one transport: the sections we use must agree.
            if (!ufrag.empty() && ((u && ufrag != u) || (p && pwd != p) || (f && fingerprint != f))) {
                *error = "the offer's media sections use different transports";
                ok = false;
                break;
            }
            if (u) ufrag = u;
            if (p) pwd = p;
            if (f) fingerprint = f;
            if (s) setup = s;
            if (!HasAttribute(media, "rtcp-mux") && gst_sdp_message_get_attribute_val(message, "rtcp-mux") == nullptr) {
                *error = "the offer does not multiplex RTCP (rtcp-mux)";
                ok = false;
                break;
            }
        }
        out->sections.push_back(section);
    }
    gst_sdp_message_free(message);
    if (!ok) return false;
    if (out->sections.empty()) {
        *error = "the offer has no media section";
        return false;
    }
    if (!IceText(ufrag, 4, 256) || !IceText(pwd, 22, 256)) {
        *error = "the offer has no valid ICE credentials";
        return false;
    }
    if (fingerprint.empty() || fingerprint.size() > 200) {
        *error = "the offer has no certificate fingerprint";
        return false;
    }
    if (setup.empty()) setup = "actpass";
    if (setup != "actpass" && setup != "active" && setup != "passive") {
        *error = "the offer's DTLS role (a=setup:" + setup + ") is not one we can take";
        return false;
    }
    out->iceUfrag = ufrag;
    out->icePwd = pwd;
    out->fingerprint = fingerprint;
    out->setup = setup;
    return true;
}
