// SPDX-License-Identifier: GPL-3.0-or-later
// What the transmit box's text means as bytes, what Send appends, and the
// keys typed to the device. Pure: the texts are in the window's 8-bit
// mapping, one character per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lintrel::terminal {

enum class TxForm { Text, Escapes, Hex };
enum class LineEnding { None, Cr, Lf, CrLf };

// A mistake in the text: where (counted from 1, in characters as the text box
// shows them) and what.
struct TxError {
    std::size_t Position = 0;
    std::string Message;
    bool operator==(const TxError&) const = default;
};

// The bytes the text stands for in `form`. Text is taken as it stands;
// escapes are \r \n \t \0 \\ \e (ESC) and \xHH; hex is pairs of digits,
// with spaces, line breaks, commas and "0x" prefixes between bytes. A
// mistake's position counts a line break (CR LF) as one character, and with
// `utf8` (the text is UTF-8) a character of several bytes as one.
std::variant<std::string, TxError> EncodeTx(std::string_view text, TxForm form, bool utf8 = false);

// "Bad escape at character 3: ..." for the error box.
std::string DescribeTxError(const TxError& error);

std::string_view EndingBytes(LineEnding ending);

// Names as the settings and the commands file keep them.
std::string_view FormName(TxForm form);
std::optional<TxForm> FormFromName(std::string_view name);
std::string_view EndingName(LineEnding ending);
std::optional<LineEnding> EndingFromName(std::string_view name);

// Keys typed into the receive log while they go to the device.
enum class Key {
    Character, // Text holds what it types
    Enter,
    Backspace,
    Tab,
    Escape,
    Up,
    Down,
    Right,
    Left,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    Other,
};

struct KeyPress {
    Key Which = Key::Other;
    bool Control = false;
    std::string Text; // for Key::Character: the typed characters (8-bit mapping)
};

struct KeyOptions {
    LineEnding Enter = LineEnding::Cr;
    bool BackspaceIsDelete = false; // 7F instead of 08
};

// The bytes a key sends; empty for a key that sends nothing.
std::string KeyBytes(const KeyPress& key, const KeyOptions& options);

// Text pasted to the device: each line break (CR LF, CR or LF) as Enter sends it.
std::string PastedBytes(std::string_view text, const KeyOptions& options);

} // namespace lintrel::terminal
