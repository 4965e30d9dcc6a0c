// Requests ended from another thread while the server says nothing.
#include <gtest/gtest.h>

#include "HttpFixture.h"
#include "QJNet.h"
#include "WaitUntil.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace QJ_Client;
using Clock = std::chrono::steady_clock;

class CancelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start(R"({"/stall": {"stall": true}, "/ok": {"body": "fine"}})")); }
    qjtest::HttpFixture server_;
};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(CancelTest, EveryKindOfRequestEndsPromptlyWhenCancelled)
{
    struct Case {
        const char* what;
        std::function<QJResponse(const std::shared_ptr<Cancel>&)> run;
    };
    const std::string url = server_.Url("/stall");
    const std::string path = server_.Dir() + "/never.bin";
    const Case cases[] = {
        {"get", [&](const std::shared_ptr<Cancel>& c) { QJNet n; n.setCancel(c); return n.get(url); }},
        {"post", [&](const std::shared_ptr<Cancel>& c) { QJNet n; n.setCancel(c); return n.post(url, "{}"); }},
        {"download to file",
         [&](const std::shared_ptr<Cancel>& c) { return QJNet::downLoad(url, path, true, 0, nullptr, nullptr, c); }},
        {"download to sink", [&](const std::shared_ptr<Cancel>& c) {
             QJNet::DownCb sink;
             sink.write = [](void*, size_t size, size_t count, void*) { return size * count; };
             return QJNet::downLoad(url, sink, 0, 0, c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cancel = std::make_shared<Cancel>();
        // Cancelled once the server holds the request, saying nothing.
        const size_t asked = server_.Requests().size();
        std::thread stopper([this, cancel, asked] {
            qjtest::WaitUntil([&] { return server_.Requests().size() > asked; }, 10000);
            cancel->cancel();
        });
        const auto start = Clock::now();
        const QJResponse r = c.run(cancel);
        const double took = SecondsSince(start);
        stopper.join();
        EXPECT_EQ(r.status, 42) << r.body;
        EXPECT_LT(took, 1.0) << "the cancel waited for a time limit";
    }
}

TEST_F(CancelTest, CancelledBeforeStartSendsNothingAndOthersAreUntouched)
{
    auto cancel = std::make_shared<Cancel>();
    cancel->cancel();
    QJNet net;
    net.setCancel(cancel);
    EXPECT_EQ(net.get(server_.Url("/ok")).status, 42);
    EXPECT_TRUE(server_.Requests().empty());

    // A request with a Cancel that is never used completes as usual.
    QJNet other;
    other.setCancel(std::make_shared<Cancel>());
    const QJResponse r = other.get(server_.Url("/ok"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "fine");
}

}  // namespace
