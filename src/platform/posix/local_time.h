// Broken-down local time as the platform layer's LocalTime.
#pragma once

#include <time.h>

#include "platform/platform.h"

namespace platform::posix {

// Shifts struct tm's offsets to calendar values: tm_year 124 becomes 2024 and tm_mon 0 becomes
// month 1. The weekday keeps tm's 0 for Sunday; `millisecond` is passed through.
inline LocalTime localTimeOf(time_t seconds, int millisecond = 0) {
    struct tm t = {};
    localtime_r(&seconds, &t);
    LocalTime lt;
    lt.year = t.tm_year + 1900;
    lt.month = t.tm_mon + 1;
    lt.day = t.tm_mday;
    lt.dayOfWeek = t.tm_wday;
    lt.hour = t.tm_hour;
    lt.minute = t.tm_min;
    lt.second = t.tm_sec;
    lt.millisecond = millisecond;
    return lt;
}

}  // namespace platform::posix
