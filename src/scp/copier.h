// The copier program: each copy is one connection running `scp -t` or
// `scp -f` on the host, its standard streams carrying the copy protocol
// (copy_protocol.h) between the remote side and the local files.
#pragma once

#include <string>
#include <vector>

namespace scp {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

// The whole program: arguments in UTF-8, without the program's name.
int run(const std::vector<std::string>& args);

}  // namespace scp
