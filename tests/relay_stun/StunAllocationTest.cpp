// Answering a check must not allocate once set up: every viewer's consent checks run on
// the relay's packet thread. Counts both operator new and OpenSSL's allocator, so this
// lives in a binary of its own (OpenSSL's allocator can only be replaced before its
// first allocation).
#include "StunMessage.h"
#include "StunTestWire.h"

#include <netinet/in.h>
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};

void* CountedMalloc(size_t n, const char*, int) {
    ++g_allocations;
    return std::malloc(n);
}
void* CountedRealloc(void* p, size_t n, const char*, int) {
    ++g_allocations;
    return std::realloc(p, n);
}
void CountedFree(void* p, const char*, int) { std::free(p); }

const bool g_installed = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

}  // namespace

void* operator new(size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

TEST(StunAllocationTest, AnsweringAChecksAllocatesNothing) {
    ASSERT_TRUE(g_installed) << "OpenSSL allocated before the counter was installed";
    using namespace stuntest;
    const std::string password = "abcdefghijklmnopqrstuvwx";
    const uint8_t tid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes request = Header(0x0001, tid);
    Attr(request, 0x0006, std::string("ufrg:theirufragxyz0123456789"));  // past the small-string buffer
    Attr(request, 0x8029, Bytes(8, 7));
    AddIntegrity(request, password);
    AddFingerprint(request);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    from.sin6_port = htons(5000);
    from.sin6_addr.s6_addr[15] = 1;

    StunBindingRequest req;
    uint8_t out[StunMessage::kMaxSuccessSize];
    auto answer = [&] {
        EXPECT_EQ(StunMessage::ParseBindingRequest(request.data(), request.size(), "ufrg", password, &req),
                  StunResult::kOk);
        EXPECT_EQ(StunMessage::BuildBindingSuccess(req.transactionId, reinterpret_cast<const sockaddr*>(&from),
                                                   password, out, sizeof out),
                  sizeof out);
    };
    answer();  // the first one may size the username's buffer
    const long before = g_allocations.load();
    for (int i = 0; i < 100; ++i) answer();
    EXPECT_EQ(g_allocations.load() - before, 0);
}
