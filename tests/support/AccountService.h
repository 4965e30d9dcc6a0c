// Starts tests/support/account_service.py, the stand-in account service, on
// 127.0.0.1 (HTTPS with a certificate made for the run, or plain HTTP) and
// reads what it logged. The service checks every request with its own code;
// tests read its verdicts.
#pragma once

#include <json/json.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackCert.h"
#include "TempDir.h"
#include "TestProcess.h"

namespace qjtest {

class AccountService {
public:
    // The body key and signing salt both sides use unless a test changes them.
    static constexpr const char* kKey = "morvo.zk_%^&*_91";
    static constexpr const char* kSalt = "tq#7Ls9@vR2e!xKp4";

    // config: the service's configuration (see account_service.py); "key"
    // and "salt" are filled in when missing.
    bool Start(Json::Value config, bool tls = true)
    {
        if (!dir_.Create("qj-account-service")) return false;
        tls_ = tls;
        if (tls && !MakeLoopbackCert(dir_.path())) return false;
        if (!Configure(std::move(config))) return false;
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(QJ_SOURCE_DIR) + "/tests/support/account_service.py",
                                         "--config", ConfigPath(), "--log", LogPath()};
        if (tls) {
            argv.push_back("--tls");
            argv.push_back(CertPath());
            argv.push_back(dir_.path() + "/key.pem");
        }
        if (!proc_.Start(argv)) return false;
        std::string port;
        // Python starts slowly on a machine whose every core is busy.
        if (!proc_.WaitForPrefix("port=", port, 30000)) return false;
        port_ = std::atoi(port.c_str());
        return port_ > 0;
    }

    // Replaces the configuration; the service reads it at its next request.
    bool Configure(Json::Value config)
    {
        if (!config.isMember("key")) config["key"] = kKey;
        if (!config.isMember("salt")) config["salt"] = kSalt;
        config_ = config;
        const std::string temp = ConfigPath() + ".new";
        {
            std::ofstream out(temp);
            out << config.toStyledString();
            if (!out) return false;
        }
        return std::rename(temp.c_str(), ConfigPath().c_str()) == 0;
    }
    const Json::Value& Config() const { return config_; }

    // Ends the service: requests it holds fail at once.
    void Stop() { proc_.Stop(); }

    ~AccountService()
    {
        proc_.Stop();
        dir_.Remove();
    }

    int Port() const { return port_; }
    // What the module's "host" configuration is set to.
    std::string Base() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
    std::string CertPath() const { return dir_.path() + "/cert.pem"; }
    std::string ConfigPath() const { return dir_.path() + "/config.json"; }
    std::string LogPath() const { return dir_.path() + "/requests.jsonl"; }
    const std::string& Dir() const { return dir_.path(); }

    // Every request so far, in arrival order.
    std::vector<Json::Value> Requests() const
    {
        std::vector<Json::Value> entries;
        std::ifstream in(LogPath());
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        for (std::string line; std::getline(in, line);) {
            Json::Value entry;
            std::string errors;
            if (reader->parse(line.data(), line.data() + line.size(), &entry, &errors)) entries.push_back(entry);
        }
        return entries;
    }
    // The requests made to one path.
    std::vector<Json::Value> Requests(const std::string& path) const
    {
        std::vector<Json::Value> matching;
        for (const Json::Value& entry : Requests())
            if (entry["path"].asString() == path) matching.push_back(entry);
        return matching;
    }

private:
    TestProcess proc_;
    TempDir dir_;
    Json::Value config_;
    bool tls_ = true;
    int port_ = 0;
};

}  // namespace qjtest
