#include "NiceStunPeer.h"

#include <stun/stunagent.h>
#include <stun/usages/ice.h>

namespace {
const uint16_t kKnownAttributes[] = {STUN_ATTRIBUTE_USERNAME,       STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
                                     STUN_ATTRIBUTE_ERROR_CODE,     STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                     STUN_ATTRIBUTE_PRIORITY,       STUN_ATTRIBUTE_USE_CANDIDATE,
                                     STUN_ATTRIBUTE_ICE_CONTROLLED, STUN_ATTRIBUTE_ICE_CONTROLLING,
                                     STUN_ATTRIBUTE_FINGERPRINT,    0};
}  // namespace

struct NiceStunPeer::Impl {
    StunAgent agent;
};

NiceStunPeer::NiceStunPeer() : impl_(new Impl) {
    stun_agent_init(&impl_->agent, kKnownAttributes, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                     STUN_AGENT_USAGE_USE_FINGERPRINT));
}

NiceStunPeer::~NiceStunPeer() = default;

std::vector<uint8_t> NiceStunPeer::MakeCheck(const std::string& username, const std::string& password,
                                             bool useCandidate, bool controlling, uint32_t priority,
                                             uint64_t tieBreaker) {
    std::vector<uint8_t> buf(STUN_MAX_MESSAGE_SIZE_IPV6);
    StunMessage msg;
    const size_t size = stun_usage_ice_conncheck_create(
        &impl_->agent, &msg, buf.data(), buf.size(), reinterpret_cast<const uint8_t*>(username.data()),
        username.size(), reinterpret_cast<const uint8_t*>(password.data()), password.size(), useCandidate,
        controlling, priority, tieBreaker, nullptr, STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    buf.resize(size);
    return buf;
}

NiceStunPeer::Reply NiceStunPeer::Process(const std::vector<uint8_t>& response) {
    Reply reply;
    StunMessage msg;
    if (stun_agent_validate(&impl_->agent, &msg, response.data(), response.size(), nullptr, nullptr) !=
        STUN_VALIDATION_SUCCESS) {
        reply.outcome = Outcome::kRejectedByAgent;
        return reply;
    }
    socklen_t length = sizeof reply.mapped;
    switch (stun_usage_ice_conncheck_process(&msg, &reply.mapped, &length, STUN_USAGE_ICE_COMPATIBILITY_RFC5245)) {
    case STUN_USAGE_ICE_RETURN_SUCCESS:
        reply.outcome = Outcome::kSuccess;
        break;
    case STUN_USAGE_ICE_RETURN_ROLE_CONFLICT:
        reply.outcome = Outcome::kRoleConflict;
        break;
    default:
        reply.outcome = Outcome::kOtherIceError;
        break;
    }
    return reply;
}

std::vector<uint8_t> NiceStunPeer::AnswerCheck(const std::vector<uint8_t>& request, const std::string& username,
                                               const std::string& password, const sockaddr_storage& from) {
    StunDefaultValidaterData credentials[2] = {};
    credentials[0].username = reinterpret_cast<uint8_t*>(const_cast<char*>(username.data()));
    credentials[0].username_len = username.size();
    credentials[0].password = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
    credentials[0].password_len = password.size();
    StunMessage msg;
    if (stun_agent_validate(&impl_->agent, &msg, request.data(), request.size(), stun_agent_default_validater,
                            credentials) != STUN_VALIDATION_SUCCESS)
        return {};
    std::vector<uint8_t> buf(STUN_MAX_MESSAGE_SIZE_IPV6);
    StunMessage reply;
    size_t size = buf.size();
    bool controlling = true;
    const socklen_t length = from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (stun_usage_ice_conncheck_create_reply(&impl_->agent, &msg, &reply, buf.data(), &size, &from, length,
                                              &controlling, 99, STUN_USAGE_ICE_COMPATIBILITY_RFC5245) !=
        STUN_USAGE_ICE_RETURN_SUCCESS)
        return {};
    buf.resize(size);
    return buf;
}
