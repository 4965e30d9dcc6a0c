// A program that starts as the programs do and uses OpenSSL as the host does (its
// share's identity first), while a thread of a library still uses OpenSSL as the
// process ends, after every exit handler registered since the start: a GStreamer pool
// thread finishing DTLS work once a share's pipeline stopped. Writes MARKER ("key")
// once that thread made its key. Usage: late_openssl_user MARKER
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "OpenSslExit.h"
#include "ShareIdentity.h"

namespace {

std::string g_marker;
std::mutex g_lock;
std::condition_variable g_ending;
bool g_ended = false;
std::thread g_late;

void LetTheLateThreadFinish() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_ended = true;
    }
    g_ending.notify_all();
    g_late.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_marker = argv[1];
    OpenSslExit::LeaveCleanUpOut();
    // Registered before anything used OpenSSL, so it runs after whatever exit handler
    // that use registered.
    std::atexit(LetTheLateThreadFinish);
    if (!ShareIdentity::Create().Valid()) return 3;
    g_late = std::thread([] {
        std::unique_lock<std::mutex> lock(g_lock);
        g_ending.wait(lock, [] { return g_ended; });
        const bool made = ShareIdentity::Create().Valid();
        if (FILE* file = std::fopen(g_marker.c_str(), "w")) {
            std::fputs(made ? "key" : "no key", file);
            std::fclose(file);
        }
    });
    return 0;
}
