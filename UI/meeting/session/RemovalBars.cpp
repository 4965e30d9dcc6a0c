/*
 * Check decides a join from sets that the other methods fill: Remove adds single members,
 * BarNetwork adds a network bar with its swept client ids, and Admitted records which (network,
 * client id) pairs may pass a later bar. LiftNetwork and Clear take bars and removals away again.
 */
#include "RemovalBars.h"

RemovalBars::Verdict RemovalBars::Check(const std::string& clientId, const std::string& name,
                                        const std::string& network) const {
    // A program that names itself is known by that alone: another pupil of the same
    // name (a class has its two 王伟) is not kept out with the removed one.
    if (!clientId.empty()) {
        if (removedClients_.count(clientId)) return Verdict::kRemoved;
        // A client id swept out with any barred network counts as removed, from whatever network
        // it joins now.
        for (const auto& entry : barred_)
            if (entry.second.sweptClients.count(clientId)) return Verdict::kRemoved;
    } else if (removedNames_.count(name)) {
        return Verdict::kRemoved;
    }
    // A barred network lets through only a client id already in known_ for that same network; a
    // join without a client id never passes.
    if (barred_.count(network) && (clientId.empty() || !known_.count({network, clientId})))
        return Verdict::kNetworkBarred;
    return Verdict::kAdmit;
}

void RemovalBars::Admitted(const std::string& clientId, const std::string& network) {
    // An empty id is not remembered, and a pair already known returns early, so knownOrder_ holds
    // each pair once.
    if (clientId.empty() || !known_.insert({network, clientId}).second) return;
    knownOrder_.emplace_back(network, clientId);
    // When the 4097th pair arrives, the oldest pair is erased from both containers.
    if (knownOrder_.size() > kKnownLimit) {
        known_.erase(knownOrder_.front());
        knownOrder_.pop_front();
    }
}

void RemovalBars::Remove(const std::string& clientId, const std::string& name) {
    if (!clientId.empty()) removedClients_.insert(clientId);
    removedNames_.insert(name);
    removedMembers_.emplace(clientId, name);
}

void RemovalBars::BarNetwork(const std::string& network, const std::vector<std::string>& sweptClientIds) {
    Bar& bar = barred_[network];
    for (const std::string& clientId : sweptClientIds)
        if (!clientId.empty()) bar.sweptClients.insert(clientId);
    // Empty ids are counted too, so RemovedCount includes swept members that Check cannot
    // recognise by id.
    bar.sweptCount += sweptClientIds.size();
    sweptCount_ += sweptClientIds.size();
}

void RemovalBars::LiftNetwork(const std::string& network) {
    const auto bar = barred_.find(network);
    if (bar == barred_.end()) return;
    sweptCount_ -= bar->second.sweptCount;
    barred_.erase(bar);
}

void RemovalBars::Clear() {
    removedClients_.clear();
    removedNames_.clear();
    removedMembers_.clear();
    // known_ is kept, so earlier admissions still let their client ids through a later bar.
    barred_.clear();
    sweptCount_ = 0;
}

std::vector<std::string> RemovalBars::BarredNetworks() const {
    std::vector<std::string> networks;
    for (const auto& entry : barred_) networks.push_back(entry.first);
    return networks;
}
