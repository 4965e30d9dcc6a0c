/* Preloaded into relaycast_win by RelayExitTest: an exit handler registered before
 * main, so that it runs after every handler the program or its libraries register
 * later (OpenSSL's clean-up among them) and before the sanitizer's leak check. It waits
 * QJ_EXIT_DELAY_MS, long enough for GLib's pooled threads, idle since the pipeline
 * stopped, to reach their own end meanwhile: what a loaded machine does now and then. */
#include <stdlib.h>
#include <time.h>

static void WaitBeforeExit(void) {
    const char* text = getenv("QJ_EXIT_DELAY_MS");
    long ms = text ? atol(text) : 0;
    if (ms <= 0) return;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

__attribute__((constructor)) static void RegisterWaitBeforeExit(void) { atexit(WaitBeforeExit); }
