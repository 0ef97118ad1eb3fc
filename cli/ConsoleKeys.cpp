// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleKeys.h"

#include <optional>
#include <utility>

namespace lintrel::cli {

using terminal::Key;
using terminal::KeyBytes;
using terminal::KeyPress;

namespace {

// How long an escape sequence starting at `s` (s[0] is ESC) is: 0 while it is
// cut short, else its length.
std::size_t SequenceLength(std::string_view s) {
    if (s.size() < 2) {
        return 0;
    }
    if (s[1] == 'O') {
        return s.size() < 3 ? 0 : 3;
    }
    if (s[1] != '[') {
        return 1; // ESC then an ordinary key (Alt+key): the ESC goes alone
    }
    // CSI: parameters and intermediates, then a final byte 0x40..0x7E.
    for (std::size_t i = 2; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x40 && c <= 0x7E) {
            return i + 1;
        }
        if (c < 0x20 || c > 0x3F) {
            return i; // not a sequence after all: what came so far goes as it is
        }
    }
    return s.size() > 16 ? s.size() : 0;
}

// A sequence the window's key map sends otherwise: the same key, as it sends it.
std::optional<Key> KeyOfSequence(std::string_view s) {
    if (s.size() == 3 && (s[1] == 'O' || s[1] == '[')) {
        switch (s[2]) {
        case 'A':
            return Key::Up;
        case 'B':
            return Key::Down;
        case 'C':
            return Key::Right;
        case 'D':
            return Key::Left;
        case 'H':
            return Key::Home;
        case 'F':
            return Key::End;
        default:
            return std::nullopt;
        }
    }
    if (s == "\x1B[1~" || s == "\x1B[7~") {
        return Key::Home;
    }
    if (s == "\x1B[4~" || s == "\x1B[8~") {
        return Key::End;
    }
    return std::nullopt;
}

} // namespace

std::string EscapeName(char escape) {
    return std::string("Ctrl+") + static_cast<char>('A' + escape - 1);
}

void ConsoleKeys::Bytes(std::string bytes, std::vector<KeyAction>& out) {
    if (bytes.empty()) {
        return;
    }
    if (!out.empty() && out.back().What == KeyAction::Kind::Bytes) {
        out.back().Bytes += bytes; // a paste goes out as one piece
        return;
    }
    out.push_back({KeyAction::Kind::Bytes, std::move(bytes), 0});
}

void ConsoleKeys::Key(std::string_view bytes, std::vector<KeyAction>& out) {
    if (bytes.size() > 1) {
        const auto key = KeyOfSequence(bytes);
        Bytes(key ? KeyBytes(KeyPress{*key, false, {}}, keys_) : std::string(bytes), out);
        return;
    }
    const char c = bytes[0];
    if (c == '\r') {
        Bytes(KeyBytes(KeyPress{Key::Enter, false, {}}, keys_), out);
    } else if (c == 0x7F) {
        Bytes(KeyBytes(KeyPress{Key::Backspace, false, {}}, keys_), out);
    } else {
        Bytes(std::string(1, c), out);
    }
}

std::vector<KeyAction> ConsoleKeys::Feed(std::string_view input) {
    std::vector<KeyAction> out;
    std::string pending = std::move(held_);
    held_.clear();
    pending += input;
    std::string_view s = pending;
    while (!s.empty()) {
        if (escaped_) {
            escaped_ = false;
            if (s[0] == escape_) {
                Bytes(std::string(1, escape_), out); // twice: the key itself goes
            } else {
                out.push_back({KeyAction::Kind::Command, {}, s[0]});
            }
            s.remove_prefix(1);
            continue;
        }
        if (s[0] == escape_) {
            escaped_ = true;
            s.remove_prefix(1);
            continue;
        }
        if (s[0] == '\x1B') {
            const std::size_t length = SequenceLength(s);
            if (length == 0) {
                held_ = std::string(s);
                break;
            }
            Key(s.substr(0, length), out);
            s.remove_prefix(length);
            continue;
        }
        Key(s.substr(0, 1), out);
        s.remove_prefix(1);
    }
    return out;
}

std::vector<KeyAction> ConsoleKeys::Flush() {
    std::vector<KeyAction> out;
    if (!held_.empty()) {
        Bytes(std::exchange(held_, {}), out);
    }
    return out;
}

} // namespace lintrel::cli
