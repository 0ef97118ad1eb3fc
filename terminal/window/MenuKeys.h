// SPDX-License-Identifier: GPL-3.0-or-later
// A button's arrow menu opened from the keyboard, as a drop-down list opens:
// Alt+Down, the Menu key or Shift+F10 while the button has the focus.
#pragma once

class QToolButton;
class QKeyEvent;

namespace lintrel::terminal {

void OpenMenuByKeys(QToolButton* button);
// Whether the key is one that opens a focused control's menu.
bool OpensMenu(const QKeyEvent& key);

} // namespace lintrel::terminal
