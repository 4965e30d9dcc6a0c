// A self-signed certificate for 127.0.0.1 made with the openssl tool, for the
// HTTPS servers of the tests and the clients that must trust them.
#pragma once

#include <cstdlib>
#include <string>

namespace qjtest {

// Writes folder/cert.pem and folder/key.pem, good for one day. False when
// openssl could not make them.
inline bool MakeLoopbackCert(const std::string& folder)
{
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                            " -addext subjectAltName=IP:127.0.0.1 -keyout '" + folder + "/key.pem' -out '" +
                            folder + "/cert.pem' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace qjtest
