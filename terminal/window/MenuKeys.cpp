// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/MenuKeys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QToolButton>

namespace lintrel::terminal {

namespace {
class MenuKeyFilter : public QObject {
public:
    explicit MenuKeyFilter(QToolButton* button) : QObject(button), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && event->type() == QEvent::KeyPress && button_->menu() &&
            OpensMenu(*static_cast<QKeyEvent*>(event))) {
            button_->showMenu();
            return true;
        }
        // The Menu key also comes as a request for the context menu: the same menu.
        if (watched == button_ && event->type() == QEvent::ContextMenu && button_->menu() &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            button_->showMenu();
            return true;
        }
        return false;
    }

private:
    QToolButton* button_;
};
} // namespace

bool OpensMenu(const QKeyEvent& key) {
    const auto modifiers = key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    return (key.key() == Qt::Key_Down && modifiers == Qt::AltModifier) ||
           (key.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

void OpenMenuByKeys(QToolButton* button) {
    button->installEventFilter(new MenuKeyFilter(button));
}

} // namespace lintrel::terminal
