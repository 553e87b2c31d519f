// The program's own command-line options, handled before anything else.
#pragma once

namespace shell {

// Looks for "--help" or "--version" among the arguments. When one is there,
// prints the usage or the version to standard output, sets `exitCode` and
// returns true: the program then ends without opening the console. Every
// other argument is a host address and is left alone (false).
bool handleCommandLineOption(int argc, char** argv, int& exitCode);

}  // namespace shell
