// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer's line settings record to and from the system's DCB:
// pure, the same values field by field.
#pragma once

#include "../DeviceTypes.h"
#include "WinApi.h"

namespace lintrel::serial::win32 {

// `base` supplies what the record does not carry (its length, reserved fields).
DCB ToNative(const Dcb& dcb, DCB base);
Dcb FromNative(const DCB& dcb);

} // namespace lintrel::serial::win32
