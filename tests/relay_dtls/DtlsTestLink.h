#pragma once

#include "DtlsTransport.h"
#include "WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// A server and a client transport joined by two in-memory queues, so tests can step the
// handshake, look at and drop individual datagrams.
class DtlsTestLink {
public:
    using Datagram = std::vector<uint8_t>;
    // Called for every datagram in flight; return false to lose it.
    using Filter = std::function<bool(DtlsRole from, const Datagram& datagram)>;

    DtlsTestLink(std::shared_ptr<DtlsCertificate> serverCertificate,
        std::shared_ptr<DtlsCertificate> clientCertificate,
        const std::string& fingerprintOfClientForServer,
        const std::string& fingerprintOfServerForClient)
    {
        server = std::make_unique<DtlsTransport>(serverCertificate, DtlsRole::kServer,
            fingerprintOfClientForServer, [this](const uint8_t* d, size_t n) { Sent(toClient, d, n); });
        client = std::make_unique<DtlsTransport>(clientCertificate, DtlsRole::kClient,
            fingerprintOfServerForClient, [this](const uint8_t* d, size_t n) { Sent(toServer, d, n); });
    }

    // The transports' send functions point at this object.
    DtlsTestLink(const DtlsTestLink&) = delete;
    DtlsTestLink& operator=(const DtlsTestLink&) = delete;

    // Delivers queued datagrams until both queues are empty (bounded, in case of a loop).
    void Pump()
    {
        for (int round = 0; round < 100 && (!toServer.empty() || !toClient.empty()); ++round) {
            Deliver(toServer, DtlsRole::kClient, server.get());
            Deliver(toClient, DtlsRole::kServer, client.get());
        }
    }

    // Pumps, and fires due timers, until both ends settle or the deadline passes.
    void RunUntilSettled(std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        qjtest::WaitUntil(
            [&] {
                Pump();
                if (Settled(server.get()) && Settled(client.get()))
                    return true;
                for (DtlsTransport* t : { server.get(), client.get() }) {
                    if (t && t->NextTimeoutMs() == 0)
                        t->OnTimer();
                }
                return false;
            },
            static_cast<int>(limit.count()), 5);
    }

    static bool Settled(const DtlsTransport* t)
    {
        return !t || (t->State() != DtlsState::kNew && t->State() != DtlsState::kConnecting);
    }

    std::unique_ptr<DtlsTransport> server;
    std::unique_ptr<DtlsTransport> client;
    std::deque<Datagram> toServer;
    std::deque<Datagram> toClient;
    Filter filter;
    size_t largestDatagram = 0;
    int datagramsSent = 0;

private:
    void Sent(std::deque<Datagram>& queue, const uint8_t* data, size_t size)
    {
        ++datagramsSent;
        largestDatagram = std::max(largestDatagram, size);
        queue.emplace_back(data, data + size);
    }

    void Deliver(std::deque<Datagram>& queue, DtlsRole from, DtlsTransport* to)
    {
        std::deque<Datagram> batch;
        batch.swap(queue);
        for (const Datagram& d : batch) {
            if (filter && !filter(from, d))
                continue;
            if (to)
                to->Receive(d.data(), d.size());
        }
    }
};
