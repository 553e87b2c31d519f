#include "shell/command_line.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"

namespace shell {

bool handleCommandLineOption(int argc, char** argv, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Dovrel %s\n", console::VERSION);
            exitCode = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: dovrel [address ...]\n"
                        "An SSH-1 client holding nine sessions on consoles of their own.\n"
                        "\n"
                        "Each address, [user@]host[:port] or #n for entry n of the quick-connect\n"
                        "list, is connected on the first free console at start-up.\n"
                        "Type 'help' on the system console (console 10) for its commands.\n"
                        "\n"
                        "  --help     show this text and exit\n"
                        "  --version  show the version and exit\n");
            exitCode = 0;
            return true;
        }
    }
    return false;
}

}  // namespace shell
