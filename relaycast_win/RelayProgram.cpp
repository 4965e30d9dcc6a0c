#include "RelayProgram.h"

#include <cstdio>

#include "BroadcasterMessage.h"
#include "GstWebrtcUtil.h"
#include "NamedPipeClient.h"
#include "RelayHub.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kPollMs = 50;
// Offers waiting beyond this are refused: the channel is fed from outside.
constexpr size_t kMaxQueuedOffers = 64;

}  // namespace

RelayProgram::RelayProgram() = default;

RelayProgram::~RelayProgram() {
    // Sessions end before the channel object goes.
    hub_.reset();
    client_.reset();
}

int RelayProgram::Run(const std::string& channel) {
    if (!qjgst::EnsureGstInit()) {
        fprintf(stderr, "relaycast_win: GStreamer WebRTC elements are missing\n");
        return 1;
    }
    client_ = NamedPipeClient::Connect(channel, this, kConnectTimeoutMs);
    if (!client_) {
        fprintf(stderr, "relaycast_win: cannot open the channel %s\n", channel.c_str());
        return 1;
    }
    printf("relaycast_win: serving channel %s\n", channel.c_str());
    hub_ = std::make_unique<RelayHub>();
    while (client_->Poll(kPollMs) == 0) {
        AnswerOffers();
        hub_->Service();
        ReportLiveViewers();
    }
    printf("relaycast_win: channel closed, %zu viewer(s) dropped\n", hub_->ViewerCount());
    hub_.reset();
    return 0;
}

void RelayProgram::OnMessage(const char* payload, int length) {
    BroadcasterMessage message;
    std::string error;
    if (!BroadcasterMessage::Parse(payload, static_cast<size_t>(length), &message, &error)) {
        fprintf(stderr, "relaycast_win: dropping a message that does not parse: %s\n", error.c_str());
        return;
    }
    if (message.type != "sdp") return;
    if (offers_.size() >= kMaxQueuedOffers) {
        fprintf(stderr, "relaycast_win: too many offers waiting, dropping the offer of id %u\n", message.id);
        return;
    }
    offers_.push_back(Offer{message.id, std::move(message.sdp)});
}

void RelayProgram::AnswerOffers() {
    while (!offers_.empty() && client_->IsOpen()) {
        Offer offer = std::move(offers_.front());
        offers_.pop_front();
        std::string answer, error;
        if (hub_->HandleOffer(offer.id, offer.sdp, &answer, &error)) {
            std::string text = BroadcasterMessage::WriteSdp(offer.id, "answer", answer);
            if (client_->Send(text.data(), static_cast<int>(text.size())) < 0)
                fprintf(stderr, "relaycast_win: the answer for id %u does not fit the channel\n", offer.id);
            else
                printf("relaycast_win: answered id %u\n", offer.id);
        } else {
            // Refused outright: the waiting side fails at once instead of half-connecting.
            fprintf(stderr, "relaycast_win: cannot serve the offer of id %u: %s\n", offer.id, error.c_str());
            std::string text = BroadcasterMessage::WriteSdp(offer.id, "answer", "");
            client_->Send(text.data(), static_cast<int>(text.size()));
        }
    }
}

void RelayProgram::ReportLiveViewers() {
    for (uint32_t id : hub_->TakeLiveViewers()) {
        std::string text = BroadcasterMessage::WriteLive(id);
        if (client_->Send(text.data(), static_cast<int>(text.size())) < 0)
            fprintf(stderr, "relaycast_win: the word that viewer %u is live does not fit the channel\n", id);
    }
}
