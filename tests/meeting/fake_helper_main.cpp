// A scripted stand-in for the helper programs, driven by the program's real pipe
// channel. QJ_FAKE_HELPER_MODE picks the script, QJ_FAKE_HELPER_DELAY_MS delays the
// connection (so the program queues messages first).
//   relay:     sends a message of another type and one that is not JSON, then answers
//              every offer with {"sdp": "answer:" + offer sdp} under the offer's id and
//              reports that viewer live at once, as if it had connected; an offer
//              whose SDP is "refuse" gets the empty answer the relay gives an offer it
//              cannot serve, and one whose SDP is "never connects" is answered but its
//              viewer is never reported live. One whose SDP is "goes quiet" is reported
//              quiet right after it is live, and one whose SDP is "quiet for a second"
//              also, and back a second later.
//              With QJ_FAKE_HELPER_RECORD set, every message it receives is appended to
//              that file, one a line.
//   transport: reports port 40000 then 40001, a file-ready report with a text user id,
//              then for each added task: file ready, progress 50, progress 100.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "BroadcasterMessage.h"
#include "NamedPipeClient.h"
#include "TransportMessage.h"

namespace {

class Script : public NamedPipeCallback {
public:
    explicit Script(std::string mode) : mode_(std::move(mode)) {}
    void Attach(NamedPipeClient* client) { client_ = client; }

    void Begin() {
        if (mode_ == "relay") {
            Send(R"({"content":"","error":"","id":9,"type":"stats"})");
            Send("this is not json");
        } else if (mode_ == "transport") {
            Send(TransportMessage::WritePort(40000));
            Send(TransportMessage::WritePort(40001));
            Send(R"({"content":"{\"path\":\"/x\",\"task_id\":\"t\",\"user_id\":\"abc\"}\n","type":1001})");
        }
    }

    void OnMessage(const char* payload, int length) override {
        if (const char* record = std::getenv("QJ_FAKE_HELPER_RECORD")) {
            if (FILE* file = std::fopen(record, "a")) {
                std::string line(payload, size_t(length));
                if (line.empty() || line.back() != '\n') line += '\n';
                std::fputs(line.c_str(), file);
                std::fclose(file);
            }
        }
        if (mode_ == "relay") {
            BroadcasterMessage offer;
            if (BroadcasterMessage::Parse(payload, size_t(length), &offer, nullptr) && offer.type == "sdp") {
                const bool refused = offer.sdp == "refuse";
                Send(BroadcasterMessage::WriteSdp(offer.id, "answer", refused ? "" : "answer:" + offer.sdp));
                if (!refused && offer.id != 0 && offer.sdp != "never connects") Send(BroadcasterMessage::WriteLive(offer.id));
                // A viewer that comes up and then falls silent until the relay lets it go.
                if (offer.id != 0 && offer.sdp == "plays once") Send(BroadcasterMessage::WriteGone(offer.id));
                // A viewer whose link is cut (for a while) once it plays.
                if (offer.id != 0 && (offer.sdp == "goes quiet" || offer.sdp == "quiet for a second")) {
                    Send(BroadcasterMessage::WriteQuiet(offer.id));
                    if (offer.sdp == "quiet for a second") {
                        backDue_.emplace_back(offer.id, std::chrono::steady_clock::now() + std::chrono::seconds(1));
                    }
                }
            }
        } else if (mode_ == "transport") {
            TransportMessage task;
            if (TransportMessage::Parse(payload, size_t(length), &task, nullptr) ==
                    TransportMessage::ParseResult::kOk &&
                task.type == TransportMessage::kAddTask) {
                Send(TransportMessage::WriteFileReady(task.userId, task.taskId, task.path));
                Send(TransportMessage::WriteProgress(task.taskId, 50));
                Send(TransportMessage::WriteProgress(task.taskId, 100));
            }
        }
    }

    // Says "back" of viewers whose second of quiet is over.
    void Tick() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = backDue_.begin(); it != backDue_.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            Send(BroadcasterMessage::WriteBack(it->first));
            it = backDue_.erase(it);
        }
    }

private:
    void Send(const std::string& text) { client_->Send(text.data(), int(text.size())); }

    std::string mode_;
    NamedPipeClient* client_ = nullptr;
    std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> backDue_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CHANNEL\n", argv[0]);
        return 2;
    }
    const char* mode = std::getenv("QJ_FAKE_HELPER_MODE");
    const char* delay = std::getenv("QJ_FAKE_HELPER_DELAY_MS");
    if (delay) {
        // A helper that is slow to start, the case's input: nothing to wait for here.
        usleep(useconds_t(std::atoi(delay)) * 1000);
    }
    Script script(mode ? mode : "relay");
    auto client = NamedPipeClient::Connect(argv[1], &script, 5000);
    if (!client) {
        std::fprintf(stderr, "fake helper cannot connect to %s\n", argv[1]);
        return 1;
    }
    std::printf("fake helper connected\n");
    std::fflush(stdout);
    script.Attach(client.get());
    script.Begin();
    while (client->Poll(100) == 0) {
        script.Tick();
    }
    return 0;
}
