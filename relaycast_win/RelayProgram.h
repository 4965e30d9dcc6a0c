// relaycast_win's main loop: reads offers (BroadcasterMessage) from the program's
// pipe channel, answers each with one message of the same id (an offer that a newer
// one of the same id replaced while it waited gets none), tells the program of each
// viewer whose connection came up ("live"), went quiet for a few seconds or is heard again
// ("quiet", "back") and of each whose session it let go by itself ("gone": silent,
// failed, closed; after its "live" when both fall in one turn), ends a viewer's session at once when the
// program says it left ("leave"), removes viewers that have gone, and ends when the
// channel closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NamedPipeCallback.h"
#include "OfferQueue.h"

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
    void AnswerOffers();
    void ReportViewers();
    // How long the loop may wait for the channel before offers are due.
    int PollMs() const;

    std::unique_ptr<RelayHub> hub_;
    std::unique_ptr<NamedPipeClient> client_;
    OfferQueue offers_;
};
