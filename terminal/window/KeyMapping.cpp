// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/KeyMapping.h"

#include "terminal/window/ByteText.h"

#include <QKeyEvent>

namespace lintrel::terminal {

// Maps a Qt key press to the key the device is sent, trying the key code first, then Ctrl with the
// key's own character, then the text the platform gave. Named keys must come first because Enter,
// Tab and Backspace also carry text and would otherwise leave as plain characters. None means the
// press is not for the device, and the log's key taker then lets the log handle it.
std::optional<KeyPress> KeyFromEvent(const QKeyEvent& event) {
    const bool control = event.modifiers() & Qt::ControlModifier;
    const int key = event.key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyPress{Key::Enter, control, ""};
    case Qt::Key_Backspace:
        return KeyPress{Key::Backspace, control, ""};
    case Qt::Key_Tab:
        return KeyPress{Key::Tab, control, ""};
    case Qt::Key_Escape:
        return KeyPress{Key::Escape, control, ""};
    case Qt::Key_Up:
        return KeyPress{Key::Up, control, ""};
    case Qt::Key_Down:
        return KeyPress{Key::Down, control, ""};
    case Qt::Key_Right:
        return KeyPress{Key::Right, control, ""};
    case Qt::Key_Left:
        return KeyPress{Key::Left, control, ""};
    case Qt::Key_Home:
        return KeyPress{Key::Home, control, ""};
    case Qt::Key_End:
        return KeyPress{Key::End, control, ""};
    case Qt::Key_PageUp:
        return KeyPress{Key::PageUp, control, ""};
    case Qt::Key_PageDown:
        return KeyPress{Key::PageDown, control, ""};
    case Qt::Key_Insert:
        return KeyPress{Key::Insert, control, ""};
    case Qt::Key_Delete:
        return KeyPress{Key::Delete, control, ""};
    default:
        break;
    }
    if (control) {
        // The key's own character, whatever the control code the platform put in its text.
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            // Ctrl+C has the key code of C, two past A, and becomes 'a' + 2, the letter 'c'.
            return KeyPress{Key::Character, true, std::string(1, static_cast<char>('a' + (key - Qt::Key_A)))};
        }
        if (key == Qt::Key_Space || (key >= Qt::Key_At && key <= Qt::Key_Underscore)) {
            return KeyPress{Key::Character, true, std::string(1, static_cast<char>(key))};
        }
        return std::nullopt;
    }
    // Alt combinations are left to the window.
    if (event.text().isEmpty() || (event.modifiers() & Qt::AltModifier)) {
        return std::nullopt;
    }
    return KeyPress{Key::Character, false, TextToBytes(event.text())};
}

} // namespace lintrel::terminal
