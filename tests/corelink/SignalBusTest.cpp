/*
 * Tests the signal bus that CD provides, together with the data store, app info and utility
 * services reached through the same CD. The bus tests cover the order of handler calls and whose
 * reply Emit returns, which Unsubscribe calls are ignored, and a handler that removes itself. They
 * also check that Unsubscribe waits for a handler already running on another thread. The last test
 * puts a recording xdg-open first on PATH to see what ShowInFolder passes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include <vector>

#include "BridgeTestEnv.h"
#include "WaitUntil.h"

namespace {

class SignalBusTest : public BridgeTest {
protected:
    bg::SignalBus* bus() { return CD->signalBus; }
};

TEST_F(SignalBusTest, EmitReachesSubscribersOfThatNameInOrder) {
    std::vector<std::string> calls;
    // Builds a handler that logs its tag, the signal name and the value, and replies with its tag,
    // so both the call order and whose reply Emit returns can be read afterwards.
    auto record = [&](const char* tag) {
        return [&calls, tag](const std::string& name, const bg::Value& value, bg::Value& reply) {
            calls.push_back(std::string(tag) + ":" + name + ":" + value.toString());
            reply = bg::Value(tag);
        };
    };
    int a = bus()->Subscribe("sig", record("a"), -1);
    int other = bus()->Subscribe("other", record("o"), -1);
    int b = bus()->Subscribe("sig", record("b"), -1);
    int c = bus()->Subscribe("sig", record("c"), -1);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);

    // The three 'sig' handlers run in the order they subscribed, the 'other' handler does not run,
    // and the reply Emit returns is the one the last handler set.
    bg::Value reply = bus()->Emit("sig", bg::Value("v1"));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:sig:v1", "b:sig:v1", "c:sig:v1"}));
    EXPECT_EQ(reply.toString(), "c");

    calls.clear();
    bus()->Unsubscribe("sig", b);
    bus()->Unsubscribe("sig", 9999);   // unknown id: nothing happens
    bus()->Unsubscribe("nope", a);     // wrong name: nothing happens
    bus()->Emit("sig", bg::Value("v2"));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:sig:v2", "c:sig:v2"}));

    calls.clear();
    // With no subscriber for the name, Emit calls nothing and returns an invalid Value.
    EXPECT_FALSE(bus()->Emit("unheard", bg::Value(1)).isValid());
    EXPECT_TRUE(calls.empty());
    bus()->Unsubscribe("sig", a);
    bus()->Unsubscribe("sig", c);
    bus()->Unsubscribe("other", other);
}

TEST_F(SignalBusTest, HandlerMayUnsubscribeItselfAndSubscribeOthers) {
    int count = 0;
    int id = 0;
    // id is captured by reference, so the handler reads the id Subscribe returned, which is stored
    // before the first Emit. Once the handler removes itself, the second Emit finds no subscriber.
    id = bus()->Subscribe("once", [&](const std::string&, const bg::Value&, bg::Value&) {
        ++count;
        bus()->Unsubscribe("once", id);
    });
    bus()->Emit("once", bg::Value());
    bus()->Emit("once", bg::Value());
    EXPECT_EQ(count, 1);
}

// Whether the thread tid of this process sleeps (blocked on a lock, a wait or a call).
bool ThreadSleeps(pid_t tid) {
    // A stat line looks like '123 (name) S ...'. The state letter sits two characters after the
    // last ')', and rfind is used because the name itself may contain ')'.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// A handler running on another thread is waited for: after Unsubscribe
// returns, the handler is neither running nor called again.
TEST_F(SignalBusTest, NoCallAfterUnsubscribeReturns) {
    const pid_t unsubscriber = pid_t(syscall(SYS_gettid));
    std::atomic<bool> inHandler{false};
    std::atomic<bool> unsubscribed{false};
    std::atomic<bool> looking{false};
    std::atomic<int> lateCalls{0};
    std::atomic<bool> gaveUp{false};
    std::atomic<bool> stop{false};
    std::atomic<int> emittedAfter{0};
    // Passes only if Unsubscribe blocks until the running handler returns. The handler loops until
    // it is off the list and either the test thread sleeps in Unsubscribe or unsubscribed is
    // already set. In the second case Unsubscribe returned while the handler was still running,
    // and the increment after the wait counts that as a late call.
    int id = bus()->Subscribe("busy", [&](const std::string&, const bg::Value&, bg::Value& reply) {
        if (looking) {
            // The handler's own look at whether it is still subscribed: calls are one at
            // a time, so this can only be that look, on this thread.
            reply = bg::Value(1);
            return;
        }
        if (unsubscribed)
            lateCalls++;
        inHandler = true;
        // Runs on until Unsubscribe has taken it off the list and then either sleeps,
        // waiting for it, or has returned without waiting.
        const bool met = qjtest::WaitUntil(
            [&] {
                looking = true;
                // This nested Emit reaches the handler only while it is still subscribed, and
                // looking makes it reply 1, so an invalid reply means the handler is off the list.
                const bool listed = bus()->Emit("busy", bg::Value()).isValid();
                looking = false;
                return !listed && (unsubscribed || ThreadSleeps(unsubscriber));
            },
            10000, 1);
        if (!met)
            gaveUp = true;
        if (unsubscribed)
            lateCalls++;
        inHandler = false;
    });
    std::vector<std::thread> emitters;
    for (int t = 0; t < 3; ++t) {
        emitters.emplace_back([&] {
            while (!stop) {
                const bool after = unsubscribed;
                bus()->Emit("busy", bg::Value());
                // after is read before the Emit, so emittedAfter counts only emits that began once
                // Unsubscribe had returned.
                emittedAfter += after;
            }
        });
    }
    // Unsubscribe must be called only while a handler is running on an emitter thread, because
    // that is the case under test.
    while (!inHandler)
        std::this_thread::yield();
    bus()->Unsubscribe("busy", id);
    unsubscribed = true;
    // Every emitter has gone on emitting since.
    EXPECT_TRUE(qjtest::WaitUntil([&] { return emittedAfter.load() >= 300; }, 5000));
    stop = true;
    for (auto& th : emitters)
        th.join();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_FALSE(gaveUp.load()) << "Unsubscribe neither waited for the running handler nor returned";
}

TEST_F(SignalBusTest, DataStoreRoundTripsValuesAcrossThreads) {
    bg::DataStore* store = CD->dataStore;
    // Get returns the default passed in for a key never set and for a null key; without a default,
    // an absent key gives an invalid Value.
    EXPECT_EQ(store->Get("join_locked", bg::Value(0)).toInt64(), 0);
    store->Set("join_locked", bg::Value(1));
    EXPECT_EQ(store->Get("join_locked", bg::Value(0)).toInt64(), 1);

    bg::ValueMap map;
    map["path"] = bg::Value(std::string("/tmp/qr.png"));
    store->Set("QJScreen.app.qrcode", bg::Value(map));
    EXPECT_EQ(store->Get("QJScreen.app.qrcode").toMap().get_data("path").toStdString(), "/tmp/qr.png");
    EXPECT_FALSE(store->Get("absent").isValid());
    EXPECT_EQ(store->Get(nullptr, bg::Value(9)).toInt(), 9);

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([store, t] {
            for (int i = 0; i < 500; ++i)
                store->Set(("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), bg::Value(i));
        });
    }
    for (auto& th : threads)
        th.join();
    // The checked indexes are 0, 37 and so on up to 481, fourteen per thread. toInt(-1) makes a
    // missing key read -1, which is never a stored value, rather than 0, which index 0 stores.
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 500; i += 37)
            EXPECT_EQ(store->Get(("k" + std::to_string(t) + "_" + std::to_string(i)).c_str()).toInt(-1), i);
}

TEST_F(SignalBusTest, AppInfoKeepsIdentityAndConfig) {
    bg::AppInfo* app = CD->appInfo;
    EXPECT_EQ(app->GetName(), programName_);  // argv[0]'s base name until the program names itself
    app->SetName("QJScreenShare");
    app->SetVersion("2.1.10");
    app->SetConfig("product_type", bg::Value(17000), 0);
    EXPECT_EQ(app->GetName(), "QJScreenShare");
    EXPECT_EQ(app->GetVersion(), "2.1.10");
    EXPECT_EQ(app->GetConfig("product_type", bg::Value(0), 0).toInt(), 17000);
    EXPECT_FALSE(app->GetConfig("user_version_check", bg::Value(false), 0).toBool());
}

TEST_F(SignalBusTest, UtilityClockAndFormat) {
    int64_t us = CD->utility->Now(1);
    int64_t s = CD->utility->Now(3);
    // Now(1) divided by a million must match Now(3) within two, so the test treats its results as
    // microseconds and seconds.
    EXPECT_NEAR(static_cast<double>(us / 1000000), static_cast<double>(s), 2.0);
    EXPECT_GT(s, 1600000000);  // Unix epoch
    std::string year = CD->utility->FormatNow("%Y");
    ASSERT_EQ(year.size(), 4u);
    EXPECT_EQ(CD->utility->FormatNow(""), "");
    EXPECT_FALSE(CD->utility->ShowInFolder(""));
}

// The file browser gets the folder as one argument, whatever characters the
// path holds; a stand-in xdg-open records what it was given.
TEST_F(SignalBusTest, ShowInFolderPassesThePathAsOneArgument) {
    const std::string bin = configDir_.path() + "/bin";
    const std::string record = configDir_.path() + "/opened.txt";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    {
        std::ofstream script(bin + "/xdg-open");
        // The script appends the argument count and the first argument, joined by '|', so
        // '1|<folder>' shows the path arrived as exactly one argument.
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record << "'\n";
    }
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // Prepending bin makes this script the first xdg-open found; the old PATH is restored once the
    // calls are made.
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    // The folder name contains quotes, backticks and a $(...) command, which a shell would act on
    // if the path were pasted into a command line.
    const std::string folder = configDir_.path() + "/odd $(touch pwned) 'q' \"d\" `x`";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A file maps to its parent folder and a folder to itself. A relative path starting with '-'
    // gets a './' prefix so the browser cannot read it as an option.
    const std::string cases[][2] = {
        {folder + "/file.mp4", folder},   // a file: its folder is shown
        {folder, folder},                 // a folder: itself
        {"-rf/file", "./-rf"},            // never read as an option
    };
    for (const auto& c : cases)
        EXPECT_TRUE(CD->utility->ShowInFolder(c[0].c_str())) << c[0];
    setenv("PATH", oldPath.c_str(), 1);

    std::string opened;
    qjtest::WaitUntil(  // the browser runs in the background
        [&] {
            std::ifstream in(record);
            std::stringstream ss;
            ss << in.rdbuf();
            opened = ss.str();
            return std::count(opened.begin(), opened.end(), '\n') >= 3;
        },
        5000);
    for (const auto& c : cases)
        EXPECT_NE(opened.find("1|" + c[1] + "\n"), std::string::npos) << c[1] << " in\n" << opened;
    // Neither the working folder nor the config folder may contain a file named pwned, which would
    // mean the $(touch pwned) in the folder name had run.
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_NE(access((configDir_.path() + "/pwned").c_str(), F_OK), 0);
}

}  // namespace
