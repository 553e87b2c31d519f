// The Windows headers as this folder includes them. Include it after every
// header of ours: platform.h names constants (WM_TIMER, VK_HOME, FD_READ, ...)
// that windows.h defines as macros of the same values, so our declarations
// must be seen first, and code below this include uses the macros.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// winsock2.h comes first: windows.h alone would bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>
