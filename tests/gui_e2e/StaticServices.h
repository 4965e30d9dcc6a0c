// Shares announced by a node's own Avahi daemon from static service files, as any PC
// on a LAN can announce them: no program behind them needed, thousands at once if a
// test wants, each on the host name and port it names. The node's /etc/avahi/services
// and /etc/avahi/hosts are replaced by folders of the test inside the node's mount
// namespace only; a reload makes the daemon publish what the files say (and withdraw
// what they no longer say). A share's host accepts connections on its port (Serve), as
// a real one does: the pupil's list checks a host that seems gone.
#pragma once

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "GuiNode.h"

namespace guie2e {

class StaticServices {
public:
    // "" on success, else what failed.
    std::string Start(const Node& node)
    {
        node_ = &node;
        services_ = node.folder + "/avahi-services";
        hosts_ = node.folder + "/avahi-hosts";
        mkdir(services_.c_str(), 0755);
        std::ofstream(hosts_).flush();
        if (!InNode({"/bin/mount", "--bind", services_, "/etc/avahi/services"}) ||
            !InNode({"/bin/mount", "--bind", hosts_, "/etc/avahi/hosts"}))
            return "cannot give " + node.ns + " service files of its own";
        return Reload() ? "" : "avahi-daemon --reload failed in " + node.ns;
    }

    // A share named shareName (its Base64 is the instance name, plus suffix) on port,
    // on hostName (a ".local" name in the hosts file) or on the node's own host name.
    void Add(const std::string& file, const QString& shareName, int port, bool locked = false,
             const std::string& suffix = "", const std::string& hostName = "")
    {
        AddInstance(file, shareName.toUtf8().toBase64().toStdString() + suffix, port, locked, hostName);
    }
    void AddInstance(const std::string& file, const std::string& instance, int port, bool locked,
                     const std::string& hostName = "")
    {
        std::ofstream out(services_ + "/" + file + ".service");
        out << "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
            << "<service-group><name>" << instance << "</name><service><type>_qjscreenshare._tcp</type>"
            << "<port>" << port << "</port>";
        if (!hostName.empty())
            out << "<host-name>" << hostName << "</host-name>";
        out << "<txt-record>lock=" << (locked ? "true" : "false") << "</txt-record></service></service-group>\n";
    }
    void Remove(const std::string& file) { unlink((services_ + "/" + file + ".service").c_str()); }
    // name.local resolves to address.
    void AddHost(const std::string& name, const std::string& address)
    {
        std::ofstream(hosts_, std::ios::app) << address << " " << name << "\n";
    }

    bool Reload() const { return InNode({"/usr/sbin/avahi-daemon", "--reload"}); }

    // A host at address (the node's own or one given to its link) that accepts connections on
    // port, as long as this object lives; false when the port could not be taken.
    bool Serve(const std::string& address, int port)
    {
        if (address != node_->address &&
            !InNode({"/usr/sbin/ip", "addr", "replace", address + "/24", "dev", node_->iface}))
            return false;
        int fd = -1;
        InNetworkNamespace(node_->ns, [&] {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(static_cast<uint16_t>(port));
            if (fd >= 0 && (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1 ||
                            bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 64) != 0)) {
                close(fd);
                fd = -1;
            }
        });
        if (fd < 0)
            return false;
        listeners_.push_back(fd);
        return true;
    }

    ~StaticServices()
    {
        for (int fd : listeners_)
            close(fd);
    }

    // Whether the daemon says the share of file was established (probed, and its first
    // announcement sent) within timeoutMs.
    bool WaitEstablished(const std::string& file, int timeoutMs) const
    {
        const std::string said = "(/etc/avahi/services/" + file + ".service) successfully established";
        return WaitFor(
            [&] {
                std::ifstream in(node_->folder + "/avahi.log");
                for (std::string line; std::getline(in, line);)
                    if (line.find(said) != std::string::npos)
                        return true;
                return false;
            },
            timeoutMs);
    }

private:
    bool InNode(const std::vector<std::string>& argv) const
    {
        TestProcess process;
        if (!process.Start(node_->Enter(argv)))
            return false;
        const int status = process.Wait(20000);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    const Node* node_ = nullptr;
    std::string services_, hosts_;
    std::vector<int> listeners_;
};

}  // namespace guie2e
