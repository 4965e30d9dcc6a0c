// A DNS-SD publisher or browser built from the program's own classes, driven over
// standard input and output, so that tests can run it inside a network namespace.
//
//   dnssd_probe publish NAME TYPE PORT   prints "published valid=0|1"; then reads lines
//                                        "txt KEY VALUE" and "quit"
//   dnssd_probe browse TYPE              prints "browsing valid=0|1", then one line per
//                                        change: "services" and "|name,address,port,lock,host"
//                                        items; ends on "quit" or end of input
#include "BonjourBrowser.h"
#include "BonjourBrowserCallback.h"
#include "BonjourServer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace {

class PrintingCallback : public BonjourBrowserCallback {
public:
    void OnServicesChanged(const std::vector<BonjourServiceInfo>& services) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string line = "services";
        for (const auto& s : services) {
            line += "|" + s.name + "," + s.address + "," + std::to_string(s.port) + "," + (s.lock ? "true" : "false") +
                    "," + s.hostName;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

int Publish(const std::string& name, const std::string& type, int port) {
    auto server = BonjourServer::Create(name, type, port);
    std::printf("published valid=%d\n", server->IsValid() ? 1 : 0);
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit") break;
        if (line.rfind("txt ", 0) == 0) {
            auto rest = line.substr(4);
            auto space = rest.find(' ');
            if (space == std::string::npos) continue;
            server->UpdateTxt(rest.substr(0, space), rest.substr(space + 1));
            std::printf("updated\n");
            std::fflush(stdout);
        }
    }
    return 0;
}

int Browse(const std::string& type) {
    PrintingCallback callback;
    auto browser = BonjourBrowser::Create(type, &callback);
    std::printf("browsing valid=%d\n", browser->IsValid() ? 1 : 0);
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit") break;
    }
    browser.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "publish") return Publish(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::string(argv[1]) == "browse") return Browse(argv[2]);
    std::fprintf(stderr, "usage: dnssd_probe publish NAME TYPE PORT | browse TYPE\n");
    return 2;
}
