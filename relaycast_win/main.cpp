// relaycast_win <channel name>: the relay between the host's push stream and its viewers.
#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <csignal>

#include "RelayProgram.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: relaycast_win <channel name>\n");
        return 2;
    }
    // Output goes to the program line by line; a closed reader must not kill us.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    // Packet buffers come and go on many streaming threads; without this every arena
    // gives its top back to the system and takes it again hundreds of times a second.
    // Memory of removed viewers is still returned (the hub trims after removals).
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // OpenSSL is left as it is when the process ends, instead of being torn down by its
    // exit handler. The publisher's DTLS runs inside webrtcbin on GLib's pooled threads,
    // which nobody can join: they end on GLib's own timers, up to seconds after the
    // pipeline stopped, so one may still be in OpenSSL, or end only after OpenSSL's
    // clean-up ran, while the process exits. The clean-up would pull OpenSSL's state
    // from under such a thread, and the thread's own per-thread state (random
    // generators, error queue) could no longer be freed when it ends. Left alone, a
    // thread ending late frees its own state, and what stays goes with the process.
    // First, before anything else can initialise OpenSSL: only the first call decides.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    RelayProgram program;
    return program.Run(argv[1]);
}
