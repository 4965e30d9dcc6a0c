// Reads one decrypted compound RTCP datagram from a viewer and picks out what concerns
// our own streams: reception reports, lost-packet and key-frame requests, and goodbyes.
// Every length comes from the network, so each is checked against the datagram before
// it is used; a malformed packet ends reading there and leaves the earlier results.
// A datagram may start with any packet type, since viewers that negotiated reduced-size
// RTCP send a lone feedback packet. Parse allocates nothing; one reader is not meant to
// be used from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "RtcpFeedback.h"

class RtcpReader {
public:
    RtcpReader() = default;
    // Our media SSRCs (at most RtcpFeedback::kMaxMediaSsrcs; the rest are ignored).
    RtcpReader(std::initializer_list<uint32_t> mediaSsrcs);
    RtcpReader(const uint32_t* mediaSsrcs, size_t count);

    // Adds one of our SSRCs; false when the list is full.
    bool AddMediaSsrc(uint32_t ssrc);
    bool IsOurs(uint32_t ssrc) const;

    // Fills out from data (overwriting all of it); returns out.valid.
    bool Parse(const uint8_t* data, size_t size, RtcpFeedback& out) const;

private:
    void ReadReports(const uint8_t* blocks, size_t count, RtcpFeedback& out) const;
    void ReadBye(const uint8_t* body, size_t length, uint8_t sourceCount, RtcpFeedback& out) const;
    void ReadNack(const uint8_t* fci, size_t length, uint32_t mediaSsrc, RtcpFeedback& out) const;
    bool ReadPayloadFeedback(uint8_t format, const uint8_t* body, size_t length, RtcpFeedback& out) const;

    uint32_t ssrcs_[RtcpFeedback::kMaxMediaSsrcs] = {};
    size_t ssrcCount_ = 0;
};
