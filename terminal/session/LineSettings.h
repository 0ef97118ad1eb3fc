// SPDX-License-Identifier: GPL-3.0-or-later
// The line as engineers write it in the baud box: "115200", "9600 7E1",
// "57600 8O1.5", "115200 8N1 RTS/CTS". Pure, apart from putting the result
// into a component's properties.
#pragma once

#include "serial/Comm.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace lintrel::terminal {

enum class FlowControl { None, RtsCts, XonXoff };

struct LineSettings {
    std::uint32_t BaudRate = 9600;
    serial::TByteSize ByteSize = serial::TByteSize::_8;
    serial::TParity Parity = serial::TParity::None;
    serial::TStopBits StopBits = serial::TStopBits::_1;
    FlowControl Flow = FlowControl::None;

    bool operator==(const LineSettings&) const = default;
};

// The settings, or the message that says what was wrong. A text of one word
// is a baud rate alone, in the integer syntax of the baud box, with its
// message; the rest of the line is then 8N1 without flow control.
std::variant<LineSettings, std::string> ParseLineSettings(std::string_view text);

// The settings in that notation, whole: "115200 8N1", "9600 7E1.5 RTS/CTS".
std::string LineSettingsText(const LineSettings& settings);

// The notation, for the baud box's tooltip.
extern const char* const kLineSettingsHelp;

// Puts the settings into the component: framing, parity checking with a
// parity bit, and the flow control's handshake lines.
void UseLineSettings(const LineSettings& settings, serial::TComm& comm);

} // namespace lintrel::terminal
