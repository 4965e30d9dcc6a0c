// A program that ends while work it handed the library's loop thread still runs, as a
// host whose share failed to start ends while a teardown that timed out is still under
// way. The work takes WORK_MS, makes an RSA key with OpenSSL as a DTLS element does
// when it is made, then writes MARKER. Usage: exit_during_work MARKER WORK_MS
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "qjconn/QJRtcRuntime.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string marker = argv[1];
    const int workMs = std::atoi(argv[2]);
    qjrtc::QJRtcRuntime& runtime = qjrtc::QJRtcRuntime::Instance();
    if (!runtime.Ready()) return 3;
    const bool finished = runtime.RunSync(
        [marker, workMs] {
            // Stands in for a state change blocked behind webrtcbin's thread: work of a
            // set length that outlasts the caller's bound, not a wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
            EVP_PKEY* key = EVP_RSA_gen(1024);
            if (FILE* file = std::fopen(marker.c_str(), "w")) {
                std::fputs(key ? "key" : "no key", file);
                std::fclose(file);
            }
            EVP_PKEY_free(key);
        },
        20);
    std::printf("finished in time: %d\n", finished ? 1 : 0);
    std::fflush(stdout);
    // An exit status of its own, which the wait at exit must keep.
    return 7;
}
