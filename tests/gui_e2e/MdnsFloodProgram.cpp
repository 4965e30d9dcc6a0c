// A PC that floods the LAN with share announcements, for the discovery tests: it sends
// multicast DNS answers (PTR, SRV, TXT, and the A record of its host) for COUNT shares
// named "假共享N" of the program's service type, at the pace a LAN takes them, again
// every half of their time to live, and on "withdraw" the same records with a time to
// live of 0 (a cache that missed those forgets the shares within the time to live). It speaks only the wire format
// (RFC 6762), from port 5353 of the given address, with nothing of the program's code.
//
//   qj-mdns-flood ADDRESS COUNT TTL
// prints "announced" once every share went out; reads "withdraw" (prints "withdrawn")
// and ends at the end of its input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kType[] = "_qjscreenshare._tcp.local";
const char kHost[] = "qjflood.local";
constexpr size_t kPacketBytes = 1300;

void Name(std::string& out, const std::string& dotted)
{
    size_t start = 0;
    // The instance label may hold dots of its own only escaped; Base64 holds none.
    for (size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1) {
        out += static_cast<char>(dot - start);
        out += dotted.substr(start, dot - start);
    }
    out += static_cast<char>(dotted.size() - start);
    out += dotted.substr(start);
    out += '\0';
}

void U16(std::string& out, unsigned value)
{
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void U32(std::string& out, unsigned value)
{
    U16(out, value >> 16);
    U16(out, value & 0xFFFF);
}

void Record(std::string& out, const std::string& name, unsigned type, bool unique, unsigned ttl, const std::string& data)
{
    Name(out, name);
    U16(out, type);
    U16(out, unique ? 0x8001 : 0x0001);  // the cache-flush bit on records only this host owns
    U32(out, ttl);
    U16(out, static_cast<unsigned>(data.size()));
    out += data;
}

// One share's three records.
std::string ShareRecords(int index, unsigned ttl)
{
    const std::string instance =
        QString::fromUtf8("假共享%1").arg(index).toUtf8().toBase64().toStdString() + "." + kType;
    std::string out, data;
    Name(data, instance);
    Record(out, kType, 12, false, ttl, data);
    data.clear();
    U16(data, 0);
    U16(data, 0);
    U16(data, static_cast<unsigned>(10000 + index % 50000));
    Name(data, kHost);
    Record(out, instance, 33, true, ttl, data);
    const std::string txt = "lock=false";
    data = std::string(1, static_cast<char>(txt.size())) + txt;
    Record(out, instance, 16, true, ttl, data);
    return out;
}

class Sender {
public:
    explicit Sender(const char* address)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5353);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        in_addr interface{};
        ok_ = ok_ && inet_pton(AF_INET, address, &interface) == 1 &&
              setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) == 0;
        const unsigned char ttl = 255, loop = 0;
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        inet_pton(AF_INET, address, &hostAddress_);
    }
    ~Sender()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return ok_; }

    // Every share's records, in answers of up to kPacketBytes, each with the host's address.
    bool SendAll(int count, unsigned ttl)
    {
        std::string address;
        address.append(reinterpret_cast<const char*>(&hostAddress_), 4);
        std::string body;
        int answers = 0;
        for (int i = 0; i <= count; ++i) {
            const std::string share = i < count ? ShareRecords(i, ttl) : std::string();
            if (i == count || (!body.empty() && body.size() + share.size() > kPacketBytes)) {
                std::string hostRecord;
                Record(hostRecord, kHost, 1, true, ttl, address);
                std::string packet;
                U16(packet, 0);       // id
                U16(packet, 0x8400);  // a response, authoritative
                U16(packet, 0);
                U16(packet, static_cast<unsigned>(answers + 1));
                U16(packet, 0);
                U16(packet, 0);
                packet += body + hostRecord;
                if (!Send(packet))
                    return false;
                body.clear();
                answers = 0;
                // At the pace of a busy LAN, not faster than a receiving daemon reads.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            body += share;
            answers += 3;
        }
        return true;
    }

private:
    bool Send(const std::string& packet)
    {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        return sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) ==
               static_cast<ssize_t>(packet.size());
    }

    int fd_ = -1;
    bool ok_ = false;
    in_addr hostAddress_{};
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qj-mdns-flood ADDRESS COUNT TTL\n");
        return 2;
    }
    Sender sender(argv[1]);
    const int count = std::atoi(argv[2]);
    const unsigned ttl = static_cast<unsigned>(std::max(2, std::atoi(argv[3])));
    if (!sender.Ok() || !sender.SendAll(count, ttl)) {
        std::printf("error\n");
        return 1;
    }
    std::printf("announced\n");
    std::fflush(stdout);
    // Announced again every half of the time to live, as a responder keeps its records
    // alive in the caches, until withdrawn.
    std::mutex mutex;
    std::condition_variable wake;
    bool withdrawing = false;
    std::thread again([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!wake.wait_for(lock, std::chrono::seconds(ttl / 2), [&] { return withdrawing; })) {
            lock.unlock();
            sender.SendAll(count, ttl);
            lock.lock();
        }
    });
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "withdraw")
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            withdrawing = true;
        }
        wake.notify_all();
        if (again.joinable())
            again.join();
        // Goodbyes go out twice, a second apart, as a responder repeats its announcements:
        // a daemon on a busy PC drops some of a burst of hundreds of packets.
        bool sent = sender.SendAll(count, 0);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sent = sender.SendAll(count, 0) && sent;
        std::printf(sent ? "withdrawn\n" : "error\n");
        std::fflush(stdout);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        withdrawing = true;
    }
    wake.notify_all();
    if (again.joinable())
        again.join();
    return 0;
}
