#include "RelayProgram.h"

#include <algorithm>
#include <cstdio>

#include "BroadcasterMessage.h"
#include "GstWebrtcUtil.h"
#include "NamedPipeClient.h"
#include "RelayHub.h"
#include "TimeUtil.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kPollMs = 50;
// Members with an offer waiting beyond this many are refused: the channel is fed from
// outside. Each member holds one place however many offers it sends.
constexpr size_t kMaxWaitingMembers = 256;
// A member's session is made anew at most once in this time; its newest offer waits.
constexpr int64_t kReplaceGapNs = 1000ll * 1000 * 1000;
// Offers answered per turn of the loop, so that removing gone viewers and reporting
// live and gone ones never waits behind a long line of offers.
constexpr int kOffersPerTurn = 16;

}  // namespace

RelayProgram::RelayProgram() : offers_(kMaxWaitingMembers, kReplaceGapNs) {}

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
    while (client_->Poll(PollMs()) == 0) {
        AnswerOffers();
        hub_->Service();
        ReportViewers();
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
    if (message.type == "leave") {
        // At once, not after the offers waiting: a member who left or was removed gets
        // nothing more, and an offer of its that still waits is void.
        if (message.id == 0) return;
        offers_.Remove(message.id);
        if (hub_) hub_->RemoveViewer(message.id);
        return;
    }
    if (message.type != "sdp") return;
    // A newer offer of an id that still waits takes its place without a word: a member
    // that floods offers would flood the log too.
    if (offers_.Add(message.id, std::move(message.sdp)) == OfferQueue::Added::kFull)
        fprintf(stderr, "relaycast_win: too many offers waiting, dropping the offer of id %u\n", message.id);
}

int RelayProgram::PollMs() const {
    const int64_t due = offers_.NextDueNs(NowNs());
    if (due < 0) return kPollMs;
    return static_cast<int>(std::min<int64_t>(kPollMs, (due + 999999) / 1000000));
}

void RelayProgram::AnswerOffers() {
    uint32_t id = 0;
    std::string sdp;
    for (int turn = 0; turn < kOffersPerTurn && client_->IsOpen() && offers_.Take(NowNs(), &id, &sdp); ++turn) {
        std::string answer, error;
        if (hub_->HandleOffer(id, sdp, &answer, &error)) {
            std::string text = BroadcasterMessage::WriteSdp(id, "answer", answer);
            if (client_->Send(text.data(), static_cast<int>(text.size())) < 0)
                fprintf(stderr, "relaycast_win: the answer for id %u does not fit the channel\n", id);
            else
                printf("relaycast_win: answered id %u\n", id);
        } else {
            // Refused outright: the waiting side fails at once instead of half-connecting.
            fprintf(stderr, "relaycast_win: cannot serve the offer of id %u: %s\n", id, error.c_str());
            std::string text = BroadcasterMessage::WriteSdp(id, "answer", "");
            client_->Send(text.data(), static_cast<int>(text.size()));
        }
    }
}

void RelayProgram::ReportViewers() {
    // Those that came up first: a session that came up and went within one turn is
    // reported in that order. A session made for a new offer comes up only in a later
    // turn than the one its predecessor was removed in, so a "gone" never follows the
    // "live" of a newer session of the same viewer.
    for (uint32_t id : hub_->TakeLiveViewers()) {
        std::string text = BroadcasterMessage::WriteLive(id);
        if (client_->Send(text.data(), static_cast<int>(text.size())) < 0)
            fprintf(stderr, "relaycast_win: the word that viewer %u is live does not fit the channel\n", id);
    }
    int kbps = 0;
    if (hub_->TakeLowLayerRate(&kbps)) {
        const std::string text = BroadcasterMessage::WriteLowLayer(kbps);
        if (client_->Send(text.data(), static_cast<int>(text.size())) < 0)
            fprintf(stderr, "relaycast_win: the low-rate stream's rate does not fit the channel\n");
    }
    // The host marks a member whose media went quiet (its link is cut) long before the
    // silence limit lets the session go.
    for (const RelayHub::QuietChange& change : hub_->TakeQuietChanges()) {
        std::string text = change.quiet ? BroadcasterMessage::WriteQuiet(change.id) : BroadcasterMessage::WriteBack(change.id);
        if (client_->Send(text.data(), static_cast<int>(text.size())) < 0)
            fprintf(stderr, "relaycast_win: the word that viewer %u is %s does not fit the channel\n", change.id,
                    change.quiet ? "quiet" : "heard again");
    }
    // The host keeps a member's place only while its media lives.
    for (uint32_t id : hub_->TakeGoneViewers()) {
        std::string text = BroadcasterMessage::WriteGone(id);
        if (client_->Send(text.data(), static_cast<int>(text.size())) < 0)
            fprintf(stderr, "relaycast_win: the word that viewer %u has gone does not fit the channel\n", id);
    }
}
