#pragma once
// A viewer's side of connectivity checks, played by libnice's STUN agent (the stack
// webrtcbin uses), kept out of the tests' own translation unit because libnice's C
// headers claim the name StunMessage.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NiceStunPeer {
public:
    enum class Outcome { kSuccess, kRoleConflict, kRejectedByAgent, kOtherIceError };
    struct Reply {
        Outcome outcome = Outcome::kOtherIceError;
        sockaddr_storage mapped{};
    };

    NiceStunPeer();
    ~NiceStunPeer();
    NiceStunPeer(const NiceStunPeer&) = delete;
    NiceStunPeer& operator=(const NiceStunPeer&) = delete;

    // A Binding request as the viewer's agent sends it, signed with `password`.
    std::vector<uint8_t> MakeCheck(const std::string& username, const std::string& password, bool useCandidate,
                                   bool controlling, uint32_t priority, uint64_t tieBreaker);
    // Runs a response through the agent's validation and ICE processing.
    Reply Process(const std::vector<uint8_t>& response);
    // What the viewer's agent, controlling, answers to a check that reached it from
    // `from`, authenticated as `username` with its own `password`: the success response,
    // or nothing when the agent refuses the check.
    std::vector<uint8_t> AnswerCheck(const std::vector<uint8_t>& request, const std::string& username,
                                     const std::string& password, const sockaddr_storage& from);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
