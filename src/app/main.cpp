#include "app/app.h"
#include "shell/command_line.h"

int main(int argc, char** argv) {
    int code = 0;
    if (shell::handleCommandLineOption(argc, argv, code)) return code;
    return app::run(argc, argv);
}
