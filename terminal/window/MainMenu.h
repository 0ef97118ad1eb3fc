// SPDX-License-Identifier: GPL-3.0-or-later
// The window's menu bar: every command of the buttons, switches and arrow
// menus, reachable from the keyboard (Alt and a letter, then the arrows),
// with Help: the manual and the program's version and licence.
#pragma once

#include <QString>

class QMenuBar;
class QWidget;

namespace lintrel::terminal {

class TForm1;

// Makes the menu bar, a child of the window, bound to its controls.
QMenuBar* BuildMainMenu(TForm1& form);

// Help: the manual (the README's sections for users) beside the window, and About.
void ShowManual(QWidget* parent);
// The parts of the README a user reads: what it is, using it, seeing,
// plotting and sending, and the licence; without the pictures.
QString ManualText(const QString& readme);
void ShowAbout(QWidget* parent);

} // namespace lintrel::terminal
