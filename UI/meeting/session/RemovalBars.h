// Who the host's user removed from the share, and who is kept out for it.
//
// One member removed is known again by its program's client id, or by its name when it
// sent none; never by its address, which a class behind one NAT router shares.
//
// A whole network removed at once (one PC that holds many places under many names) bars
// that network (PeerAddress::Group: an IPv4 address, an IPv6 /64) to newcomers: a join
// from it is admitted only with a client id that was admitted from that same network
// before the bar, so a class behind the router whose members were there earlier gets
// back in, while whatever that PC makes up afresh (new names, no id, new ids) does not.
// The members swept out with it are removed by client id only: their names may be those
// of real pupils elsewhere, whom a name bar would keep out too.
//
// Lifting a network's bar lets its newcomers in again, and the members swept out with
// it; Clear lets everyone back. Host thread only; no I/O.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RemovalBars {
public:
    // How many (network, client id) admissions are remembered, the oldest forgotten
    // first: one a member, and a share sees far fewer, but joins are anyone's to make.
    static constexpr size_t kKnownLimit = 4096;

    enum class Verdict {
        kAdmit,
        kRemoved,        // removed itself (its client id, or its name without one)
        kNetworkBarred,  // a newcomer from a barred network
    };

    Verdict Check(const std::string& clientId, const std::string& name, const std::string& network) const;

    // A member was admitted: its client id (when it has one) is known from its network.
    void Admitted(const std::string& clientId, const std::string& network);
    // The user removed one member.
    void Remove(const std::string& clientId, const std::string& name);
    // The user removed a network's members at once: bars it; each member swept out with
    // it (client id, may be empty) is removed by its client id.
    void BarNetwork(const std::string& network, const std::vector<std::string>& sweptClientIds);
    // Lets the network's newcomers and the members swept out with it back in.
    void LiftNetwork(const std::string& network);
    void Clear();

    // How many members are kept out, one by one (those removed with a network counted too).
    int RemovedCount() const { return int(removedMembers_.size() + sweptCount_); }
    std::vector<std::string> BarredNetworks() const;

private:
    std::set<std::string> removedClients_;
    std::set<std::string> removedNames_;
    // Each member removed by itself, as (client id, name).
    std::set<std::pair<std::string, std::string>> removedMembers_;
    struct Bar {
        std::set<std::string> sweptClients;
        size_t sweptCount = 0;
    };
    // Barred networks with the members swept out with them.
    std::map<std::string, Bar> barred_;
    size_t sweptCount_ = 0;
    std::set<std::pair<std::string, std::string>> known_;
    std::deque<std::pair<std::string, std::string>> knownOrder_;
};
