#include "platform/platform.h"

namespace platform {

namespace {
Platform* current = nullptr;
}

Platform& sys() {
    if (!current) current = &native();
    return *current;
}

void install(Platform* p) { current = p; }

}  // namespace platform
