// SPDX-License-Identifier: GPL-3.0-or-later
// The window's menu bar: every command of the buttons, switches and arrow
// menus, reachable from the keyboard (Alt and a letter, then the arrows),
// with Help: the manual and the program's version and licence.
#pragma once

class QMenuBar;
class QWidget;

namespace lintrel::terminal {

class TForm1;

// Makes the menu bar, a child of the window, bound to its controls.
QMenuBar* BuildMainMenu(TForm1& form);

// Help: the manual (the README as text), and About.
void ShowManual(QWidget* parent);
void ShowAbout(QWidget* parent);

} // namespace lintrel::terminal
