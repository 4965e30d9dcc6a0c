// Stands in for the screen-sharing program's side of the whiteboard's liveness
// tie: it creates the named block, writes the marker and a NUL, and keeps the
// block attached until told otherwise, as the session page does while a
// session lasts. Killing it (SIGKILL included) is how a test crashes the
// screen-sharing program.
//
//   qj-wb-session-stub [TEXT]      TEXT defaults to the marker
// Standard input, one command a line:
//   end          the session ends: the block is let go ("ended" is printed)
//   write TEXT   the block now holds TEXT and a NUL
// End of input ends the stub like "end". "ready" is printed once the block holds its text.
#include <QSharedMemory>
#include <QString>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "LaunchMarker.h"
#include "UserScopedIpc.h"

namespace {

void Write(QSharedMemory& block, const std::string& text) {
    char* data = static_cast<char*>(block.data());
    std::memset(data, 0, static_cast<size_t>(block.size()));
    std::memcpy(data, text.data(), std::min(text.size(), static_cast<size_t>(block.size()) - 1));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = argc > 1 ? argv[1] : kLaunchMarkerText;
    // Opened as the session page opens it: a block a killed run left under the
    // key is taken over, a key held by a block we may not use is given up.
    auto owned = std::make_unique<QSharedMemory>();
    WhiteboardLiveness::NameBlock(*owned);
    if (UserScopedIpc::CreateOrAttachOwn(owned, kLaunchMarkerSize) == UserScopedIpc::Opened::Failed) {
        std::fprintf(stderr, "qj-wb-session-stub: %s\n", qPrintable(owned->errorString()));
        return 1;
    }
    QSharedMemory& block = *owned;
    Write(block, text);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "end")
            break;
        if (line.rfind("write ", 0) == 0)
            Write(block, line.substr(6));
    }
    block.detach();
    std::printf("ended\n");
    std::fflush(stdout);
    return 0;
}
