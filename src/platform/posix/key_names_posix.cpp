// Key names of POSIX terminals (docs/keys.md).
#include "platform/key_names.h"

namespace platform {

const char* breakKeyName() { return "Ctrl+\\"; }

const char* helpSwitch() { return nullptr; }

}  // namespace platform
