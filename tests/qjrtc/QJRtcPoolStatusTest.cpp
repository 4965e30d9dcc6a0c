// The connection pool, ordered status delivery and the bounded packet queue.
#include "qjconn/KeyFrameRequestGate.h"
#include "qjconn/PacketQueue.h"
#include "qjconn/QJPeerConnection.h"
#include "qjconn/RtcPeerPool.h"
#include "qjconn/StatuManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

using namespace qjrtc;

namespace {

// Every pool test builds its records here, so each Append or Set gets a separate object whose
// pointer and stored id can be checked on their own.
std::shared_ptr<QJPeerConnection> NewRecord() { return std::make_shared<QJPeerConnection>(true); }

TEST(RtcPeerPool, IdsStartAtOneAndAreNeverReused) {
    RtcPeerPool pool;
    auto a = NewRecord(), b = NewRecord(), c = NewRecord();
    EXPECT_EQ(pool.Append(a), 1);
    EXPECT_EQ(pool.Append(b), 2);
    EXPECT_EQ(pool.Append(c), 3);
    // Append also writes the id into the record's own __pool_id, which the key-frame test below
    // sets by hand and then finds as the peer of each report.
    EXPECT_EQ(a->__pool_id.load(), 1);
    EXPECT_EQ(c->__pool_id.load(), 3);
    // Clearing slot 1 leaves a hole that the next Append does not fill: that record gets 4, so an
    // id once handed out is not given again.
    EXPECT_TRUE(pool.Set(1, nullptr));
    EXPECT_EQ(pool.Get(1), nullptr);
    EXPECT_EQ(pool.Append(NewRecord()), 4);
    // A null record is refused with -1 and takes no slot. Count is 5 because it includes slot 0
    // beside the ids 1 to 4.
    EXPECT_EQ(pool.Append(nullptr), -1);
    EXPECT_EQ(pool.Count(), 5);
}

TEST(RtcPeerPool, OutOfRangeIdsAnswerNone) {
    RtcPeerPool pool;
    pool.Append(NewRecord());
    const int count = pool.Count();
    // With one record appended, count is 2 (slot 0 plus id 1), so 2 and 102 are past the end.
    // Those, 0 and the negative ids all answer nullptr.
    for (int id : {0, -5, -1, count, count + 100}) EXPECT_EQ(pool.Get(id), nullptr) << id;
    // Set past the end fails rather than growing the pool, as the unchanged Count shows.
    EXPECT_FALSE(pool.Set(count, NewRecord()));
    EXPECT_FALSE(pool.Set(-1, nullptr));
    EXPECT_EQ(pool.Count(), count);
    // Set on slot 0 answers true yet stores nothing, so Get(0) stays null.
    EXPECT_TRUE(pool.Set(0, NewRecord()));
    EXPECT_EQ(pool.Get(0), nullptr);  // slot 0 never holds a connection
}

TEST(RtcPeerPool, RecordOutlivesItsSlotWhileSomeoneUsesIt) {
    RtcPeerPool pool;
    int id = pool.Append(NewRecord());
    std::shared_ptr<QJPeerConnection> held = pool.Get(id);
    std::weak_ptr<QJPeerConnection> watch = held;
    // Clearing the slot drops only the pool's reference; the caller's shared_ptr still keeps the
    // record alive.
    pool.Set(id, nullptr);
    ASSERT_FALSE(watch.expired());
    held->Close();  // what a concurrent uninit does; the holder's reference stays valid
    EXPECT_TRUE(held->aborted.load());
    // The holder's reference is the last one, so dropping it frees the record and the weak_ptr
    // expires.
    held.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(StatuManager, PrintsTheLineWhenNobodyListens) {
    // The fallback text is the peer, two spaces, the id and the msg, ending in a newline.
    EXPECT_EQ(StatuManager::UnheardLine(3, -207, "disconnected"), "[RtcStatu] peer=3:  id=-207, msg=disconnected\n");
    StatuManager manager;
    // No listener is registered, so each report is printed instead, in the order raised. Both
    // calls wait for their report, so both lines are captured before the capture is read.
    testing::internal::CaptureStdout();
    manager.SendMessageAndWait(3, -207, "disconnected", 5000);
    manager.SendMessageAndWait(0, 201, "connected", 5000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RtcStatu] peer=3:  id=-207, msg=disconnected\n[RtcStatu] peer=0:  id=201, msg=connected\n");
}

TEST(StatuManager, DeliversOneAtATimeInTheOrderRaised) {
    constexpr int kThreads = 4, kEach = 200;
    StatuManager manager;
    std::atomic<int> raised{0};
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> gaveUp{false};
    std::mutex m;
    std::vector<std::vector<int>> seen(kThreads);
    manager.RegistRtcStatuListener([&](int peer, int code, const std::string&) {
        // inFlight counts deliveries inside the listener; a nonzero value before this one's
        // increment means two deliveries ran at once.
        if (inFlight.fetch_add(1) != 0) overlapped = true;
        // Stays until a second delivery overlaps it, or until every report has been
        // raised (none is left to overlap it then): a manager that delivers two at once
        // is caught at its first report.
        if (!qjtest::WaitUntil([&] { return overlapped || raised == kThreads * kEach; }, 10000, 1))
            gaveUp = true;
        {
            std::lock_guard<std::mutex> lock(m);
            // Each thread raises its reports as peer t, so seen[t] should hold 0 to 199 in the
            // order that thread raised them.
            seen[peer].push_back(code);
        }
        inFlight.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // raised is bumped before SendMessage so that the listener's wait can end. If
                // SendMessage waited for its own delivery, the listener would sit out its 10 s
                // limit and gaveUp would be set.
                ++raised;
                manager.SendMessage(t, i, "m");
            }
        });
    for (auto& th : threads) th.join();
    // This report is queued behind all 800 others; once it is delivered, every earlier report has
    // been seen and the checks can read the results.
    manager.SendMessageAndWait(0, 1000, "last", 10000);
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(gaveUp.load()) << "raising reports waited for their delivery";
    std::lock_guard<std::mutex> lock(m);
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int> expected;
        for (int i = 0; i < kEach; ++i) expected.push_back(i);
        // The last report went out as peer 0, so only thread 0's list ends with 1000.
        if (t == 0) expected.push_back(1000);
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
}

TEST(StatuManager, ASecondListenerReplacesTheFirst) {
    StatuManager manager;
    std::atomic<int> first{0}, second{0};
    manager.RegistRtcStatuListener([&](int, int, const std::string&) { ++first; });
    manager.SendMessageAndWait(1, 200, "connecting", 5000);
    // The second registration replaces the first listener, so first counts only the connecting
    // report and second counts both later ones.
    manager.RegistRtcStatuListener([&](int, int, const std::string&) { ++second; });
    manager.RegistRtcStatuListener(nullptr);  // ignored
    manager.SendMessageAndWait(1, 201, "connected", 5000);
    manager.SendMessageAndWait(2, -208, "closed", 5000);
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 2);
}

// n sets both the buffer size and duration, so the order in which packets come out can be read
// back from duration. Each popped buffer is unreffed by the test.
QJPacket Packet(int n) {
    QJPacket p;
    p.Data = gst_buffer_new_allocate(nullptr, static_cast<gsize>(n), nullptr);
    p.duration = n;
    return p;
}

TEST(PacketQueue, FullQueueWaitsAndCloseWakesTheWriterWithFailure) {
    gst_init(nullptr, nullptr);
    PacketQueue queue(6);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(queue.Push(Packet(i + 1)));
    auto seventh = std::async(std::launch::async, [&] { return queue.Push(Packet(7)); });
    // The queue holds 6, so after 200 ms the seventh Push should still be blocked.
    EXPECT_EQ(seventh.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    queue.Close();
    ASSERT_EQ(seventh.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Close wakes the blocked writer, and its Push returns false.
    EXPECT_FALSE(seventh.get());
    // What was queued before the close is still drained in order.
    for (int i = 0; i < 6; ++i) {
        QJPacket p;
        ASSERT_TRUE(queue.Pop(&p));
        EXPECT_EQ(p.duration, i + 1);
        gst_buffer_unref(p.Data);
    }
    QJPacket p;
    // On a closed, empty queue Pop returns false instead of blocking, and a later Push fails as
    // well.
    EXPECT_FALSE(queue.Pop(&p));
    EXPECT_FALSE(queue.Push(Packet(8)));
}

TEST(PacketQueue, ATakenPacketMakesRoomForAWaitingWriter) {
    gst_init(nullptr, nullptr);
    PacketQueue queue(6);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(queue.Push(Packet(1)));
    auto seventh = std::async(std::launch::async, [&] { return queue.Push(Packet(2)); });
    QJPacket p;
    // Taking one packet makes room, so the waiting Push completes with true and Size is back at 6.
    ASSERT_TRUE(queue.Pop(&p));
    gst_buffer_unref(p.Data);
    ASSERT_EQ(seventh.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(seventh.get());
    EXPECT_EQ(queue.Size(), 6u);
}

}  // namespace

namespace {

// Key-frame requests of the remote peer: at most one report per 300 ms window, with the
// connection's id, never before the connection has an id, never once it is closing.
TEST(KeyFrameRequestGate, CoalescesRequestsIntoOneReportPerWindow) {
    struct Seen {
        int peer, code;
        std::string msg;
    };
    auto seen = std::make_shared<std::vector<Seen>>();
    auto mutex = std::make_shared<std::mutex>();
    // The process-wide manager keeps the listener: it holds what it writes to.
    statuManager().RegistRtcStatuListener([seen, mutex](int peer, int code, const std::string& msg) {
        std::lock_guard<std::mutex> lock(*mutex);
        seen->push_back({peer, code, msg});
    });
    auto conn = std::make_shared<QJPeerConnection>(true);
    KeyFrameRequestGate gate(conn.get());
    // Request takes nanoseconds; ms is one million, so the steps below are written in
    // milliseconds.
    const int64_t ms = 1000 * 1000;
    EXPECT_FALSE(gate.Request(1 * ms)) << "no id yet: nobody could tell whose request it is";
    conn->__pool_id = 7;
    struct Step {
        int64_t atMs;
        bool reported;
    };
    // A window opens at each report. 10 reports, 11 to 309 fall inside 10+300, 310 reports and
    // covers up to 609, 2000 reports, and the second 2000 is coalesced into it.
    const Step steps[] = {{10, true}, {11, false}, {150, false}, {309, false}, {310, true},
                          {500, false}, {609, false}, {2000, true}, {2000, false}};
    for (const Step& s : steps) EXPECT_EQ(s.reported, gate.Request(s.atMs * ms)) << "at " << s.atMs << " ms";
    gate.Detach();  // what the close operation does first
    // After Detach nothing is reported, even a request long past the window.
    EXPECT_FALSE(gate.Request(10000 * ms));
    // A marker behind the reports: everything before it was delivered once it arrives.
    statuManager().SendMessageAndWait(0, 999, "marker", 5000);
    std::lock_guard<std::mutex> lock(*mutex);
    // The key-frame reports at 10, 310 and 2000 ms plus the marker make four. Each key-frame
    // report carries peer 7, code 210 and the same message.
    ASSERT_EQ(seen->size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*seen)[i].peer, 7);
        EXPECT_EQ((*seen)[i].code, 210);
        EXPECT_EQ((*seen)[i].msg, "key frame request");
    }
    EXPECT_EQ((*seen)[3].code, 999);
}

}  // namespace
