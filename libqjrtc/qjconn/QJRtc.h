// The library side of the exports: connections by id.
#pragma once

#include "QJPeerConnection.h"
#include "SwapSdp.h"

#include <cstdint>
#include <string>

namespace qjrtc {

// Stream id of every push connection.
constexpr const char* kStreamId = "qjrtc";

int OpenPush(const SwapFunction& swap, bool audio, bool video);
int OpenPlay(const SwapFunction& swap, QJPacketCallback video, QJPacketCallback audio);
// 0 queued, -1 no connection (or closed while waiting), -2 not started, -3 no track.
int WritePacket(int id, const void* data, int len, int64_t durationUs, Track track);
void Uninit(int id);

}  // namespace qjrtc
