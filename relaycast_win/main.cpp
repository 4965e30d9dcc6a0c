// relaycast_win <channel name>: the relay between the host's push stream and its viewers.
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
    RelayProgram program;
    return program.Run(argv[1]);
}
