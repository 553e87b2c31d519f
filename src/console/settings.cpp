#include "console/settings.h"

namespace console {

Settings settings;

void resetSettings() { settings = Settings{}; }

}  // namespace console
