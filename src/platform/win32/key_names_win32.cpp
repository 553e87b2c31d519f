// Names of keys on a Windows console.
#include "platform/key_names.h"

namespace platform {

const char* breakKeyName() { return "Ctrl+Break"; }

const char* helpSwitch() { return "/?"; }

}  // namespace platform
