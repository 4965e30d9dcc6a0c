#include "StunMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

// The plain SHA-1 functions are marked deprecated in OpenSSL 3 but are the only
// allocation-free way to it there (see HmacSha1).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>

namespace {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr uint32_t kFingerprintXor = 0x5354554E;

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;

constexpr uint16_t kAttrUsername = 0x0006;
constexpr uint16_t kAttrMessageIntegrity = 0x0008;
constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr uint16_t kAttrPriority = 0x0024;
constexpr uint16_t kAttrUseCandidate = 0x0025;
constexpr uint16_t kAttrFingerprint = 0x8028;
constexpr uint16_t kAttrIceControlled = 0x8029;
constexpr uint16_t kAttrIceControlling = 0x802A;

constexpr size_t kIntegrityValueSize = 20;
constexpr size_t kIntegrityAttrSize = 4 + kIntegrityValueSize;
constexpr size_t kFingerprintAttrSize = 8;
// A username longer than this cannot be one of ours (ufrags are short); refusing it keeps
// the one allocation we make small.
constexpr size_t kMaxUsername = 513;
constexpr size_t kMaxReason = 127;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Read32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t Read64(const uint8_t* p) { return (static_cast<uint64_t>(Read32(p)) << 32) | Read32(p + 4); }
void Write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Write32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

size_t Padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// HMAC-SHA1 built on the plain SHA-1 state: OpenSSL 3.0's EVP digest and MAC contexts
// free and re-create their provider state on every init, which would cost allocations per
// packet; the SHA_CTX lives on the stack and still uses the CPU's SHA instructions.
constexpr size_t kShaBlock = 64;

void HmacSha1(const std::string& key, const uint8_t* header, const uint8_t* body, size_t bodySize,
              uint8_t mac[kIntegrityValueSize]) {
    uint8_t block[kShaBlock] = {};
    SHA_CTX sha;
    if (key.size() > kShaBlock) {
        SHA1_Init(&sha);
        SHA1_Update(&sha, key.data(), key.size());
        SHA1_Final(block, &sha);
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    uint8_t pad[kShaBlock];
    uint8_t inner[SHA_DIGEST_LENGTH];
    for (size_t i = 0; i < kShaBlock; ++i) pad[i] = block[i] ^ 0x36;
    SHA1_Init(&sha);
    SHA1_Update(&sha, pad, kShaBlock);
    SHA1_Update(&sha, header, StunMessage::kHeaderSize);
    if (bodySize > 0) SHA1_Update(&sha, body, bodySize);
    SHA1_Final(inner, &sha);
    for (size_t i = 0; i < kShaBlock; ++i) pad[i] = block[i] ^ 0x5c;
    SHA1_Init(&sha);
    SHA1_Update(&sha, pad, kShaBlock);
    SHA1_Update(&sha, inner, sizeof inner);
    SHA1_Final(mac, &sha);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(&sha, sizeof sha);
}

// MESSAGE-INTEGRITY of message[0, attrOffset) with the header's length claiming the
// message ends right after the integrity attribute.
void IntegrityOf(const uint8_t* message, size_t attrOffset, const std::string& key, uint8_t mac[kIntegrityValueSize]) {
    uint8_t header[StunMessage::kHeaderSize];
    std::memcpy(header, message, sizeof header);
    Write16(header + 2, static_cast<uint16_t>(attrOffset + kIntegrityAttrSize - StunMessage::kHeaderSize));
    HmacSha1(key, header, message + StunMessage::kHeaderSize, attrOffset - StunMessage::kHeaderSize, mac);
}

uint32_t FingerprintOf(const uint8_t* message, size_t attrOffset) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), message, static_cast<uInt>(attrOffset));
    return static_cast<uint32_t>(crc) ^ kFingerprintXor;
}

void WriteHeader(uint8_t* out, uint16_t type, const uint8_t transactionId[12]) {
    Write16(out, type);
    Write16(out + 2, 0);
    Write32(out + 4, kMagicCookie);
    std::memcpy(out + 8, transactionId, 12);
}

// Appends MESSAGE-INTEGRITY (when `key` is not empty) and FINGERPRINT after the
// attributes in out[0, size); the caller has checked they fit.
size_t Seal(uint8_t* out, size_t size, const std::string& key) {
    if (!key.empty()) {
        uint8_t mac[kIntegrityValueSize];
        IntegrityOf(out, size, key, mac);
        Write16(out + size, kAttrMessageIntegrity);
        Write16(out + size + 2, kIntegrityValueSize);
        std::memcpy(out + size + 4, mac, kIntegrityValueSize);
        size += kIntegrityAttrSize;
    }
    Write16(out + 2, static_cast<uint16_t>(size + kFingerprintAttrSize - StunMessage::kHeaderSize));
    const uint32_t fingerprint = FingerprintOf(out, size);
    Write16(out + size, kAttrFingerprint);
    Write16(out + size + 2, 4);
    Write32(out + size + 4, fingerprint);
    return size + kFingerprintAttrSize;
}

size_t SealedExtra(const std::string& key) { return (key.empty() ? 0 : kIntegrityAttrSize) + kFingerprintAttrSize; }

// Walks the attributes of a message whose header was checked. FINGERPRINT must come last
// and is checked; MESSAGE-INTEGRITY's offset goes to *integrityOffset (0: none), and past
// it nothing but FINGERPRINT counts; every other attribute before it is handed to
// visit(type, value, length), which returns kOk to go on or the result that ends the walk.
template <typename Visit>
StunResult WalkAttributes(const uint8_t* data, size_t size, size_t* integrityOffset, Visit visit) {
    *integrityOffset = 0;
    size_t pos = StunMessage::kHeaderSize;
    while (pos < size) {
        if (size - pos < 4) return StunResult::kMalformed;
        const uint16_t type = Read16(data + pos);
        const size_t attrLength = Read16(data + pos + 2);
        const size_t valueOffset = pos + 4;
        if (Padded(attrLength) > size - valueOffset) return StunResult::kMalformed;
        const uint8_t* value = data + valueOffset;

        if (type == kAttrFingerprint) {
            // It must come last: its CRC covers everything before it.
            if (attrLength != 4 || valueOffset + 4 != size) return StunResult::kMalformed;
            if (Read32(value) != FingerprintOf(data, pos)) return StunResult::kBadFingerprint;
        } else if (*integrityOffset != 0) {
            // Past MESSAGE-INTEGRITY nothing but FINGERPRINT counts.
        } else if (type == kAttrMessageIntegrity) {
            if (attrLength != kIntegrityValueSize) return StunResult::kMalformed;
            *integrityOffset = pos;
        } else {
            const StunResult result = visit(type, value, attrLength);
            if (result != StunResult::kOk) return result;
        }
        pos = valueOffset + Padded(attrLength);
    }
    return StunResult::kOk;
}

// Whether the MESSAGE-INTEGRITY at integrityOffset was made with key.
bool IntegrityHolds(const uint8_t* data, size_t integrityOffset, const std::string& key) {
    uint8_t mac[kIntegrityValueSize];
    IntegrityOf(data, integrityOffset, key, mac);
    return CRYPTO_memcmp(mac, data + integrityOffset + 4, kIntegrityValueSize) == 0;
}

}  // namespace

bool StunMessage::LooksLikeStun(const uint8_t* data, size_t size) {
    return data && size >= kHeaderSize && data[0] <= 3 && Read32(data + 4) == kMagicCookie;
}

StunResult StunMessage::ParseBindingRequest(const uint8_t* data, size_t size, const std::string& localUfrag,
                                            const std::string& localPassword, StunBindingRequest* out) {
    if (!out) return StunResult::kNotStun;
    out->username.clear();
    out->useCandidate = out->iceControlling = out->iceControlled = false;
    out->tieBreaker = 0;
    out->priority = 0;
    if (!LooksLikeStun(data, size)) return StunResult::kNotStun;
    std::memcpy(out->transactionId, data + 8, 12);

    const size_t length = Read16(data + 2);
    if (length % 4 != 0 || length + kHeaderSize != size) return StunResult::kMalformed;
    if (Read16(data) != kBindingRequest) return StunResult::kNotBindingRequest;

    size_t usernameOffset = 0, usernameSize = 0;
    size_t integrityOffset = 0;
    bool havePriority = false, haveRole = false;
    const StunResult walked =
        WalkAttributes(data, size, &integrityOffset, [&](uint16_t type, const uint8_t* value, size_t attrLength) {
            if (type == kAttrUsername) {
                if (attrLength == 0 || attrLength > kMaxUsername) return StunResult::kMalformed;
                if (usernameSize == 0) {
                    usernameOffset = static_cast<size_t>(value - data);
                    usernameSize = attrLength;
                }
            } else if (type == kAttrPriority) {
                if (attrLength != 4) return StunResult::kMalformed;
                if (!havePriority) out->priority = Read32(value);
                havePriority = true;
            } else if (type == kAttrUseCandidate) {
                if (attrLength != 0) return StunResult::kMalformed;
                out->useCandidate = true;
            } else if (type == kAttrIceControlling || type == kAttrIceControlled) {
                if (attrLength != 8) return StunResult::kMalformed;
                if (type == kAttrIceControlling)
                    out->iceControlling = true;
                else
                    out->iceControlled = true;
                if (!haveRole) out->tieBreaker = Read64(value);
                haveRole = true;
            } else if (type < 0x8000) {
                // An attribute we would have to understand but do not.
                return StunResult::kMalformed;
            }
            return StunResult::kOk;
        });
    if (walked != StunResult::kOk) return walked;

    if (integrityOffset == 0) return StunResult::kNoIntegrity;
    if (usernameSize == 0) return StunResult::kMalformed;

    const uint8_t* username = data + usernameOffset;
    const void* colon = std::memchr(username, ':', usernameSize);
    const size_t ufragSize = colon ? static_cast<size_t>(static_cast<const uint8_t*>(colon) - username) : usernameSize;
    if (!colon || localUfrag.empty() || ufragSize != localUfrag.size() ||
        std::memcmp(username, localUfrag.data(), ufragSize) != 0)
        return StunResult::kWrongUsername;

    if (!IntegrityHolds(data, integrityOffset, localPassword)) return StunResult::kBadIntegrity;

    out->username.assign(reinterpret_cast<const char*>(username), usernameSize);
    return StunResult::kOk;
}

size_t StunMessage::BuildBindingSuccess(const uint8_t transactionId[12], const struct sockaddr* mapped,
                                        const std::string& localPassword, uint8_t* out, size_t capacity) {
    if (!transactionId || !mapped || !out) return 0;
    const uint8_t* address;
    size_t addressSize;
    uint16_t port;
    if (mapped->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(mapped);
        address = reinterpret_cast<const uint8_t*>(&in->sin_addr);
        addressSize = 4;
        port = ntohs(in->sin_port);
    } else if (mapped->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(mapped);
        address = in6->sin6_addr.s6_addr;
        addressSize = 16;
        port = ntohs(in6->sin6_port);
        // A dual-stack socket reports an IPv4 viewer as ::ffff:a.b.c.d; the viewer knows
        // itself by its IPv4 address, so that is what it must see.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            address += 12;
            addressSize = 4;
        }
    } else {
        return 0;
    }
    const size_t attrSize = 4 + 4 + addressSize;
    if (capacity < kHeaderSize + attrSize + SealedExtra(localPassword)) return 0;

    WriteHeader(out, kBindingSuccess, transactionId);
    uint8_t* attr = out + kHeaderSize;
    Write16(attr, kAttrXorMappedAddress);
    Write16(attr + 2, static_cast<uint16_t>(4 + addressSize));
    attr[4] = 0;
    attr[5] = addressSize == 4 ? 0x01 : 0x02;
    Write16(attr + 6, static_cast<uint16_t>(port ^ (kMagicCookie >> 16)));
    // The address is masked with the cookie (and for IPv6 the transaction id), which are
    // exactly bytes 4..19 of the header just written.
    const uint8_t* mask = out + 4;
    for (size_t i = 0; i < addressSize; ++i) attr[8 + i] = address[i] ^ mask[i];
    return Seal(out, kHeaderSize + attrSize, localPassword);
}

size_t StunMessage::BuildBindingRequest(const uint8_t transactionId[12], const std::string& username,
                                        const std::string& remotePassword, uint32_t priority, uint64_t tieBreaker,
                                        uint8_t* out, size_t capacity) {
    if (!transactionId || !out || username.empty() || username.size() > kMaxUsername || remotePassword.empty())
        return 0;
    const size_t attrSize = 4 + Padded(username.size()) + 4 + 4 + 4 + 8;
    if (capacity < kHeaderSize + attrSize + SealedExtra(remotePassword)) return 0;

    WriteHeader(out, kBindingRequest, transactionId);
    uint8_t* attr = out + kHeaderSize;
    Write16(attr, kAttrUsername);
    Write16(attr + 2, static_cast<uint16_t>(username.size()));
    std::memcpy(attr + 4, username.data(), username.size());
    std::memset(attr + 4 + username.size(), 0, Padded(username.size()) - username.size());
    attr += 4 + Padded(username.size());
    Write16(attr, kAttrPriority);
    Write16(attr + 2, 4);
    Write32(attr + 4, priority);
    attr += 8;
    Write16(attr, kAttrIceControlled);
    Write16(attr + 2, 8);
    Write32(attr + 4, static_cast<uint32_t>(tieBreaker >> 32));
    Write32(attr + 8, static_cast<uint32_t>(tieBreaker));
    return Seal(out, kHeaderSize + attrSize, remotePassword);
}

StunResult StunMessage::ParseBindingSuccess(const uint8_t* data, size_t size, const uint8_t transactionId[12],
                                            const std::string& remotePassword) {
    if (!transactionId || !LooksLikeStun(data, size)) return StunResult::kNotStun;
    const size_t length = Read16(data + 2);
    if (length % 4 != 0 || length + kHeaderSize != size) return StunResult::kMalformed;
    if (Read16(data) != kBindingSuccess) return StunResult::kNotBindingRequest;
    // Compared before anything costs work: a stray or forged response for another
    // transaction is dropped at once.
    if (CRYPTO_memcmp(data + 8, transactionId, 12) != 0) return StunResult::kNotOurTransaction;

    // Other attributes (the mapped address above all) tell us nothing we rely on.
    size_t integrityOffset = 0;
    const StunResult walked =
        WalkAttributes(data, size, &integrityOffset, [](uint16_t, const uint8_t*, size_t) { return StunResult::kOk; });
    if (walked != StunResult::kOk) return walked;
    if (integrityOffset == 0) return StunResult::kNoIntegrity;
    if (!IntegrityHolds(data, integrityOffset, remotePassword)) return StunResult::kBadIntegrity;
    return StunResult::kOk;
}

size_t StunMessage::BuildBindingError(const uint8_t transactionId[12], int code, const std::string& reason,
                                      const std::string& localPassword, uint8_t* out, size_t capacity) {
    if (!transactionId || !out || code < 300 || code > 699 || reason.size() > kMaxReason) return 0;
    const size_t valueSize = 4 + reason.size();
    const size_t attrSize = 4 + Padded(valueSize);
    if (capacity < kHeaderSize + attrSize + SealedExtra(localPassword)) return 0;

    WriteHeader(out, kBindingError, transactionId);
    uint8_t* attr = out + kHeaderSize;
    Write16(attr, kAttrErrorCode);
    Write16(attr + 2, static_cast<uint16_t>(valueSize));
    attr[4] = 0;
    attr[5] = 0;
    attr[6] = static_cast<uint8_t>(code / 100);
    attr[7] = static_cast<uint8_t>(code % 100);
    if (!reason.empty()) std::memcpy(attr + 8, reason.data(), reason.size());
    std::memset(attr + 4 + valueSize, 0, Padded(valueSize) - valueSize);
    return Seal(out, kHeaderSize + attrSize, localPassword);
}

std::string StunMessage::RandomIceString(size_t length) {
    static const char kIceChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static_assert(sizeof kIceChars - 1 == 64, "a random byte's low six bits pick a char without bias");
    if (length > 256) return {};
    uint8_t bytes[256];
    if (length > 0 && RAND_bytes(bytes, static_cast<int>(length)) != 1) return {};
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = kIceChars[bytes[i] & 63];
    OPENSSL_cleanse(bytes, sizeof bytes);
    return text;
}
