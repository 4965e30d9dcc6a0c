#include "AnswerWriter.h"

#include <sstream>

namespace {

// Host candidate priority (type preference 126, local preference 65535, component 1).
constexpr uint32_t kHostPriority = (126u << 24) | (65535u << 8) | (256u - 1u);

void WriteTransport(std::ostringstream& out, const AnswerParams& params) {
    out << "a=ice-ufrag:" << params.iceUfrag << "\r\n"
        << "a=ice-pwd:" << params.icePwd << "\r\n"
        << "a=fingerprint:" << params.fingerprint << "\r\n"
        << "a=setup:" << params.setup << "\r\n"
        << "a=rtcp-mux\r\n";
    int foundation = 1;
    for (const std::string& address : params.candidateAddresses)
        out << "a=candidate:" << foundation++ << " 1 udp " << kHostPriority << " " << address << " " << params.port
            << " typ host\r\n";
    out << "a=end-of-candidates\r\n";
}

}  // namespace

std::string AnswerWriter::SetupFor(const std::string& offerSetup) {
    return offerSetup == "passive" ? "active" : "passive";
}

std::string AnswerWriter::Write(const OfferTransport& offer, const OfferCodecs& codecs, const AnswerParams& params,
                                int* videoSection, int* audioSection) {
    *videoSection = -1;
    *audioSection = -1;
    for (size_t i = 0; i < offer.sections.size(); ++i) {
        const OfferTransport::Section& s = offer.sections[i];
        if (!s.canReceive) continue;
        if (s.kind == "video" && *videoSection < 0 && codecs.h264PayloadType >= 0) *videoSection = static_cast<int>(i);
        if (s.kind == "audio" && *audioSection < 0 && codecs.opusPayloadType >= 0) *audioSection = static_cast<int>(i);
    }
    const std::string address = params.candidateAddresses.empty() ? "0.0.0.0" : params.candidateAddresses.front();
    std::ostringstream out;
    out << "v=0\r\n"
        << "o=- " << params.sessionId << " 2 IN IP4 " << address << "\r\n"
        << "s=-\r\n"
        << "t=0 0\r\n";
    out << "a=group:BUNDLE";
    for (int index : {*videoSection, *audioSection})
        if (index >= 0) out << " " << offer.sections[index].mid;
    out << "\r\n"
        << "a=ice-lite\r\n"
        << "a=msid-semantic: WMS relay\r\n";
    for (size_t i = 0; i < offer.sections.size(); ++i) {
        const OfferTransport::Section& s = offer.sections[i];
        bool video = static_cast<int>(i) == *videoSection;
        bool audio = static_cast<int>(i) == *audioSection;
        if (!video && !audio) {
            out << "m=" << s.kind << " 0 " << s.protocol << " " << s.firstFormat << "\r\n"
                << "c=IN IP4 0.0.0.0\r\n"
                << "a=mid:" << s.mid << "\r\n"
                << "a=inactive\r\n";
            continue;
        }
        if (video) {
            int pt = codecs.h264PayloadType;
            int rtx = codecs.h264RtxPayloadType;
            out << "m=video " << params.port << " UDP/TLS/RTP/SAVPF " << pt;
            if (rtx >= 0) out << " " << rtx;
            out << "\r\n"
                << "c=IN IP4 " << address << "\r\n"
                << "a=mid:" << s.mid << "\r\n"
                << "a=sendonly\r\n"
                << "a=msid:relay video\r\n";
            WriteTransport(out, params);
            out << "a=rtpmap:" << pt << " H264/90000\r\n";
            if (rtx >= 0) out << "a=rtcp-fb:" << pt << " nack\r\n";
            out << "a=rtcp-fb:" << pt << " nack pli\r\n"
                << "a=rtcp-fb:" << pt << " ccm fir\r\n"
                << "a=fmtp:" << pt << " level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";
            if (rtx >= 0) {
                out << "a=rtpmap:" << rtx << " rtx/90000\r\n"
                    << "a=fmtp:" << rtx << " apt=" << pt << "\r\n"
                    << "a=ssrc-group:FID " << params.videoSsrc << " " << params.videoRtxSsrc << "\r\n";
            }
            out << "a=ssrc:" << params.videoSsrc << " cname:" << params.cname << "\r\n"
                << "a=ssrc:" << params.videoSsrc << " msid:relay video\r\n";
            if (rtx >= 0)
                out << "a=ssrc:" << params.videoRtxSsrc << " cname:" << params.cname << "\r\n"
                    << "a=ssrc:" << params.videoRtxSsrc << " msid:relay video\r\n";
        } else {
            int pt = codecs.opusPayloadType;
            out << "m=audio " << params.port << " UDP/TLS/RTP/SAVPF " << pt << "\r\n"
                << "c=IN IP4 " << address << "\r\n"
                << "a=mid:" << s.mid << "\r\n"
                << "a=sendonly\r\n"
                << "a=msid:relay audio\r\n";
            WriteTransport(out, params);
            out << "a=rtpmap:" << pt << " OPUS/48000/2\r\n"
                << "a=fmtp:" << pt << " minptime=10;useinbandfec=1\r\n"
                << "a=ssrc:" << params.audioSsrc << " cname:" << params.cname << "\r\n"
                << "a=ssrc:" << params.audioSsrc << " msid:relay audio\r\n";
        }
    }
    return out.str();
}
