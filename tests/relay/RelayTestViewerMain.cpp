// relay_test_viewer: one viewer process of the relay tests (see ViewerProbeApp.h).
#include <cstdio>

#include "ViewerProbeApp.h"

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    relaytest::ViewerProbeApp app(argc, argv);
    return app.Play();
}
