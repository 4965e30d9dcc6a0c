// settings_probe <program name> set <key> <value> | get <key> | setmany <prefix> <count>
// Runs the bridge under the given program name and touches its settings
// store; "get" prints "found=<0|1> value=<Base64 of the value>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelink.h"

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    char* bridgeArgv[] = {argv[1], nullptr};
    bg::InitBridge(1, bridgeArgv);
    int rc = 0;
    const std::string op = argv[2];
    if (op == "set" && argc >= 5) {
        rc = CD->settings->SetText(argv[3], argv[4]) ? 0 : 1;
    } else if (op == "get") {
        bool found = false;
        std::string value = CD->settings->GetText(argv[3], &found);
        printf("found=%d value=%s\n", found ? 1 : 0, CD->codec->Base64Encode(value).c_str());
    } else if (op == "setmany" && argc >= 5) {
        const int count = atoi(argv[4]);
        for (int i = 0; i < count; ++i)
            CD->settings->SetText(std::string(argv[3]) + std::to_string(i), std::to_string(i));
    } else {
        rc = 2;
    }
    fflush(stdout);
    bg::UninitBridge();  // writes pending changes
    return rc;
}
