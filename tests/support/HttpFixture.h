// Starts tests/support/http_fixture.py on 127.0.0.1 with a routes table and gives its port.
#pragma once

#include "TempDir.h"
#include "TestProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qjtest {

class HttpFixture {
public:
    // routesJson: the routes table (see http_fixture.py). tlsCert/tlsKey: serve HTTPS when both set.
    bool Start(const std::string& routesJson, const std::string& tlsCert = "", const std::string& tlsKey = "") {
        if (!dir_.Create("qj-http")) return false;
        std::ofstream(dir_.path() + "/routes.json") << routesJson;
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/support/http_fixture.py",
                                         "--routes", dir_.path() + "/routes.json", "--log", LogPath()};
        if (!tlsCert.empty()) { argv.push_back("--tls"); argv.push_back(tlsCert); argv.push_back(tlsKey); }
        if (!proc_.Start(argv)) return false;
        std::string port;
        // Python starts slowly on a machine whose every core is busy.
        if (!proc_.WaitForPrefix("port=", port, 30000)) return false;
        port_ = std::atoi(port.c_str());
        return port_ > 0;
    }
    ~HttpFixture() {
        proc_.Stop();
        dir_.Remove();
    }
    int Port() const { return port_; }
    std::string Url(const std::string& path, bool tls = false) const {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string LogPath() const { return dir_.path() + "/requests.jsonl"; }
    // The request log: one JSON object per line, in arrival order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::ifstream in(LogPath());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    const std::string& Dir() const { return dir_.path(); }

private:
    TestProcess proc_;
    TempDir dir_;
    int port_ = 0;
};

}  // namespace qjtest
