// relaycast_win's main loop: reads offers (BroadcasterMessage) from the program's
// pipe channel, answers each with one message of the same id, tells the program of
// each viewer whose connection came up ("live"), removes viewers that have gone, and
// ends when the channel closes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "NamedPipeCallback.h"

class NamedPipeClient;
class RelayHub;

class RelayProgram : public NamedPipeCallback {
public:
    RelayProgram();
    ~RelayProgram() override;

    // Connects to the channel and serves it until it closes; the process exit code.
    int Run(const std::string& channel);

    void OnMessage(const char* payload, int length) override;

private:
    struct Offer {
        uint32_t id;
        std::string sdp;
    };
    void AnswerOffers();
    void ReportLiveViewers();

    std::unique_ptr<RelayHub> hub_;
    std::unique_ptr<NamedPipeClient> client_;
    std::deque<Offer> offers_;
};
