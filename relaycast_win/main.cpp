// relaycast_win <channel name>: the relay between the host's push stream and its viewers.
#include <malloc.h>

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
    RelayProgram program;
    return program.Run(argv[1]);
}
