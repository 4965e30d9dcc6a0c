// A full libnice ICE agent, as a viewer's webrtcbin runs it, checks connectivity to a
// UDP socket answered only by our responder, on 127.0.0.1. ICE must complete: the agent
// sees its checks answered, nominates the pair and reaches READY.
#include "StunMessage.h"
#include "WaitUntil.h"

#include <nice/agent.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>

namespace {

// Our side: one UDP socket on loopback, answering Binding requests until stopped.
class Responder {
public:
    Responder(std::string ufrag, std::string password) : ufrag_(std::move(ufrag)), password_(std::move(password)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof address_;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len);
        thread_ = std::thread([this] { Run(); });
    }
    // Sets stop_ and joins before closing the socket, so Run never uses a closed descriptor; the
    // 20 ms poll timeout bounds how long the join waits.
    ~Responder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    const sockaddr_in& address() const { return address_; }
    // Atomics written by the responder thread and read here by the test thread.
    int answered() const { return answered_; }
    int nominations() const { return nominations_; }
    int refused() const { return refused_; }
    // The username is a std::string, so it is copied out under the mutex.
    std::string lastUsername() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastUsername_;
    }

private:
    // Answers each authenticated Binding request with a success whose mapped address is the
    // sender's. It sends a 401 for bad integrity or a wrong username and drops everything else
    // without a reply.
    void Run() {
        uint8_t in[1500];
        uint8_t out[256];
        StunBindingRequest req;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Times out every 20 ms so the loop rechecks stop_ even when nothing arrives.
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Datagrams that are not STUN are ignored and not counted as refusals.
            if (n <= 0 || !StunMessage::LooksLikeStun(in, static_cast<size_t>(n))) continue;
            const StunResult r = StunMessage::ParseBindingRequest(in, static_cast<size_t>(n), ufrag_, password_, &req);
            size_t size = 0;
            if (r == StunResult::kOk) {
                size = StunMessage::BuildBindingSuccess(req.transactionId, reinterpret_cast<sockaddr*>(&from),
                                                        password_, out, sizeof out);
                ++answered_;
                // Nominations are counted from USE-CANDIDATE, which the agent sets on the check
                // that nominates the pair.
                if (req.useCandidate) ++nominations_;
                std::lock_guard<std::mutex> lock(mutex_);
                lastUsername_ = req.username;
            } else if (r != StunResult::kNotBindingRequest) {  // keepalives are indications
                // Every other parse failure counts as refused. Only kBadIntegrity and
                // kWrongUsername get a reply, built with an empty key and the transaction id the
                // parser still filled in.
                ++refused_;
                if (r == StunResult::kBadIntegrity || r == StunResult::kWrongUsername)
                    size = StunMessage::BuildBindingError(req.transactionId, 401, "Unauthorized", "", out, sizeof out);
            }
            if (size) sendto(fd_, out, size, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }

    const std::string ufrag_, password_;
    int fd_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0}, nominations_{0}, refused_{0};
    mutable std::mutex mutex_;
    std::string lastUsername_;
    std::thread thread_;
};

// Stores the latest state of whichever component changed into the guint passed as data. It runs on
// the test thread while the context is iterated, so Viewer::state needs no lock.
void OnStateChanged(NiceAgent*, guint, guint, guint state, gpointer data) {
    *static_cast<guint*>(data) = state;
}
// Receive callback that drops application data; the tests only watch the component state.
void Discard(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}

// A libnice agent on its own main context, which runs only while RunUntil or the destructor
// iterates it.
struct Viewer {
    GMainContext* context = g_main_context_new();
    NiceAgent* agent = nullptr;
    guint stream = 0;
    guint state = NICE_COMPONENT_STATE_DISCONNECTED;

    explicit Viewer(NiceAgentOption options) {
        agent = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, options);
        // Controlling mode makes the agent the side that nominates, which nominations() relies on.
        // ICE-TCP is off, so only UDP pairs form.
        g_object_set(agent, "controlling-mode", TRUE, "ice-tcp", FALSE, nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
            g_object_set(agent, "upnp", FALSE, nullptr);  // no discovery traffic off the loopback
        NiceAddress local;
        nice_address_init(&local);
        nice_address_set_from_string(&local, "127.0.0.1");
        nice_agent_add_local_address(agent, &local);
        g_signal_connect(agent, "component-state-changed", G_CALLBACK(OnStateChanged), &state);
        stream = nice_agent_add_stream(agent, 1);
        nice_agent_attach_recv(agent, stream, 1, context, Discard, nullptr);
    }
    // Detaches the callback and removes the stream before dropping the agent, then drains pending
    // events before releasing the context.
    ~Viewer() {
        nice_agent_attach_recv(agent, stream, 1, context, nullptr, nullptr);
        nice_agent_remove_stream(agent, stream);
        g_object_unref(agent);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }
    std::string LocalUfrag() {
        gchar* ufrag = nullptr;
        gchar* pwd = nullptr;
        // Both returned strings are freed; an unset ufrag becomes an empty string.
        nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
        std::string u = ufrag ? ufrag : "";
        g_free(ufrag);
        g_free(pwd);
        return u;
    }
    // Gathers local candidates and gives the agent our ufrag and password as the remote
    // credentials. It then adds the responder's address as the single remote UDP host candidate.
    void Connect(const std::string& ufrag, const std::string& password, const sockaddr_in& to) {
        ASSERT_TRUE(nice_agent_gather_candidates(agent, stream));
        ASSERT_TRUE(nice_agent_set_remote_credentials(agent, stream, ufrag.c_str(), password.c_str()));
        NiceCandidate* remote = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
        remote->stream_id = stream;
        remote->component_id = 1;
        remote->transport = NICE_CANDIDATE_TRANSPORT_UDP;
        remote->priority = 2130706431;
        g_strlcpy(remote->foundation, "1", sizeof remote->foundation);
        nice_address_set_from_sockaddr(&remote->addr, reinterpret_cast<const sockaddr*>(&to));
        GSList* list = g_slist_append(nullptr, remote);
        ASSERT_EQ(nice_agent_set_remote_candidates(agent, stream, 1, list), 1);
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
    // Runs the agent until `done` or the (generous, failure-only) deadline.
    template <typename Done>
    void RunUntil(Done done) {
        qjtest::WaitUntil(
            [&] {
                // Dispatches every ready event before each call to done, so state changes are seen
                // as soon as they are signalled.
                while (g_main_context_iteration(context, FALSE)) {
                }
                return done();
            },
            20000, 2);
    }
};

}  // namespace

TEST(StunNiceAgentLoopbackTest, LibniceAgentCompletesIceAgainstOurResponder) {
    struct Case {
        const char* name;
        NiceAgentOption options;
    };
    // Aggressive nomination, regular nomination, and regular nomination with consent freshness
    // must each reach READY against the same responder.
    for (const Case& c : {Case{"aggressive nomination", NICE_AGENT_OPTION_NONE},
                          Case{"regular nomination", NICE_AGENT_OPTION_REGULAR_NOMINATION},
                          Case{"regular nomination, consent freshness",
                               static_cast<NiceAgentOption>(NICE_AGENT_OPTION_REGULAR_NOMINATION |
                                                            NICE_AGENT_OPTION_CONSENT_FRESHNESS)}}) {
        SCOPED_TRACE(c.name);
        const std::string ufrag = StunMessage::RandomIceString(4);
        const std::string password = StunMessage::RandomIceString(24);
        // Fresh credentials for each case; the responder checks with exactly the ones the viewer
        // is given.
        Responder relay(ufrag, password);
        Viewer viewer(c.options);
        viewer.Connect(ufrag, password, relay.address());
        viewer.RunUntil([&] {
            return viewer.state == NICE_COMPONENT_STATE_READY || viewer.state == NICE_COMPONENT_STATE_FAILED;
        });
        ASSERT_EQ(viewer.state, NICE_COMPONENT_STATE_READY);
        EXPECT_GE(relay.answered(), 1);
        EXPECT_GE(relay.nominations(), 1);
        EXPECT_EQ(relay.refused(), 0);
        // The last accepted username is our ufrag, then a colon, then the viewer's own ufrag.
        EXPECT_EQ(relay.lastUsername(), ufrag + ":" + viewer.LocalUfrag());

        NiceCandidate* local = nullptr;
        NiceCandidate* remote = nullptr;
        ASSERT_TRUE(nice_agent_get_selected_pair(viewer.agent, viewer.stream, 1, &local, &remote));
        // The remote side of the selected pair must be the responder's port; ntohs converts it
        // from network order.
        EXPECT_EQ(nice_address_get_port(&remote->addr), ntohs(relay.address().sin_port));
    }
}

TEST(StunNiceAgentLoopbackTest, WrongPasswordNeverConnects) {
    const std::string ufrag = StunMessage::RandomIceString(4);
    Responder relay(ufrag, StunMessage::RandomIceString(24));
    Viewer viewer(NICE_AGENT_OPTION_REGULAR_NOMINATION);
    // The viewer was given a different password than the one we check with.
    viewer.Connect(ufrag, StunMessage::RandomIceString(24), relay.address());
    // The same wait as above, where READY would mean the wrong password was accepted.
    viewer.RunUntil([&] {
        return viewer.state == NICE_COMPONENT_STATE_READY || viewer.state == NICE_COMPONENT_STATE_FAILED;
    });
    EXPECT_EQ(viewer.state, NICE_COMPONENT_STATE_FAILED);
    // Every check fails integrity on our side, so none gets a success and at least one is refused
    // with a 401.
    EXPECT_EQ(relay.answered(), 0);
    EXPECT_GE(relay.refused(), 1);
}
