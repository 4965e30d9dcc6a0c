// Opening a push or play connection, and the offer/answer exchange both share.
#pragma once

#include "QJPeerConnection.h"
#include "SwapSdp.h"

#include <memory>
#include <string>

namespace qjrtc {

// Builds a push connection (video before audio), exchanges the SDP through swap and
// waits for local ICE gathering. nullptr on failure (the record was closed).
std::shared_ptr<QJPeerConnection> NewPeerConnection_ForPush(const SwapFunction& swap, const std::string& streamId,
                                                            bool audio, bool video);
// Builds a play connection receiving the kinds that have a callback.
std::shared_ptr<QJPeerConnection> NewPeerConnection_ForPlay(const SwapFunction& swap, QJPacketCallback video,
                                                            QJPacketCallback audio);

// Offer, local description, swap, remote description, gathering. On failure logs,
// reports the swap error (swapErrorCode, peer 0) when the swap failed, closes the
// record and returns false.
bool ExchangeOfferAnswer(QJPeerConnection& conn, const SwapFunction& swap, int swapErrorCode);

// Makes the connection's pipeline holding one webrtcbin (max-bundle, ICE confined to
// what the network settings allow) and keeps both in the record. Runs on the runtime's
// thread. False when either could not be made or configured.
bool BuildWebrtcPipeline(QJPeerConnection& conn);

// Prints the state lines and reports connection states; connected/completed ICE
// releases the ICE-connected latch. Runs on webrtcbin's threads.
void ConnectStateHandlers(QJPeerConnection& conn);

}  // namespace qjrtc
