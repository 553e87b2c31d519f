#include <string>
#include <vector>

#include "platform/platform.h"
#include "scp/copier.h"

int main(int argc, char** argv) {
    // The arguments in UTF-8, as every text inside the program.
    std::vector<std::string> words = platform::programArguments(argc, argv);
    if (!words.empty()) words.erase(words.begin());
    return scp::run(words);
}
