// SPDX-License-Identifier: GPL-3.0-or-later
// <windows.h> for the native backend, without the macros that would rename
// the device layer's own members (CreateEvent).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef CreateEvent
