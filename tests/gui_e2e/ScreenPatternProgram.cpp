// qj-screen-pattern X Y W H: shows the end-to-end tests' known picture
// (e2e::ScreenPattern) on the display of DISPLAY until its standard input closes.
// The user-driven tests start it inside a test node, where that display lives.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "ScreenPattern.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qj-screen-pattern X Y W H\n");
        return 1;
    }
    e2e::ScreenPattern pattern(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (!pattern.Start()) {
        std::printf("no display\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
