// qj-screen-pattern X Y W H [still]: shows the end-to-end tests' known picture
// (e2e::ScreenPattern), or with "still" the still slide (e2e::ScreenSlide), on the
// display of DISPLAY until its standard input closes. The user-driven tests start it
// inside a test node, where that display lives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

// The slide first: it brings Qt, whose headers must come before Xlib's.
#include "ScreenSlide.h"
#include "ScreenPattern.h"

int main(int argc, char** argv) {
    const bool still = argc == 6 && std::strcmp(argv[5], "still") == 0;
    if (argc != 5 && !still) {
        std::fprintf(stderr, "usage: qj-screen-pattern X Y W H [still]\n");
        return 1;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    std::unique_ptr<e2e::ScreenPattern> pattern;
    std::unique_ptr<e2e::ScreenSlide> slide;
    bool shown = false;
    if (still) {
        slide = std::make_unique<e2e::ScreenSlide>(x, y, w, h);
        shown = slide->Start();
    } else {
        pattern = std::make_unique<e2e::ScreenPattern>(x, y, w, h);
        shown = pattern->Start();
    }
    if (!shown) {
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
