// SPDX-License-Identifier: GPL-3.0-or-later
// Keys typed at the console, as the terminal sends them, turned into what
// the device gets (the window's key map: Enter, Backspace, the cursor and
// editing keys) and the commands given after the escape key. Pure.
#pragma once

#include "terminal/send/TxText.h"

#include <string>
#include <string_view>
#include <vector>

namespace lintrel::cli {

struct KeyAction {
    enum class Kind { Bytes, Command };
    Kind What = Kind::Bytes;
    std::string Bytes; // for the device
    char Command = 0;  // the key typed after the escape key
    bool operator==(const KeyAction&) const = default;
};

class ConsoleKeys {
public:
    ConsoleKeys(char escape, terminal::KeyOptions keys) : escape_(escape), keys_(keys) {}

    // What these bytes from the console do, in order. A sequence cut short
    // at the end is held for the next bytes (or Flush).
    std::vector<KeyAction> Feed(std::string_view input);
    // The console was quiet: what is held was a key of its own (Escape).
    std::vector<KeyAction> Flush();
    bool Holding() const { return !held_.empty(); }
    // The escape key was typed and the command's key is awaited.
    bool Escaped() const { return escaped_; }

private:
    void Key(std::string_view bytes, std::vector<KeyAction>& out);
    void Bytes(std::string bytes, std::vector<KeyAction>& out);

    char escape_;
    terminal::KeyOptions keys_;
    std::string held_; // the start of an escape sequence
    bool escaped_ = false;
};

// The key that gives `escape` ("Ctrl+T"), for messages.
std::string EscapeName(char escape);

} // namespace lintrel::cli
