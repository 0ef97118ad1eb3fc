// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/MainMenu.h"

#include "terminal/window/Application.h"
#include "terminal/window/MainForm.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#ifndef LINTREL_VERSION
#define LINTREL_VERSION "1.2"
#endif

namespace lintrel::terminal {

namespace {

// A key shown beside a command whose key the window binds itself (or a
// focused control handles, as Copy): shown, but not bound twice.
void ShowKey(QAction* action, const QKeySequence& keys) {
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
}

// A key of this terminal's own: of several terminals in one window, the one in use takes it.
void Own(TForm1& f, QAction* action) {
    f.addAction(action);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

// A command that ticks what a check box or toggle button ticks.
QAction* Toggle(QMenu* menu, const QString& text, QAbstractButton* button) {
    QAction* action = menu->addAction(text);
    action->setCheckable(true);
    QObject::connect(action, &QAction::triggered, button, [button](bool on) {
        if (button->isChecked() != on) {
            button->click();
        }
    });
    // The menu says what the control says whenever it opens.
    QObject::connect(menu, &QMenu::aboutToShow, action, [action, button] {
        action->setChecked(button->isChecked());
        action->setEnabled(button->isEnabled());
    });
    return action;
}

} // namespace

QMenuBar* BuildMainMenu(TForm1& f) {
    auto* bar = new QMenuBar(&f);
    bar->setAccessibleName(QStringLiteral("Menu bar"));
    bar->setNativeMenuBar(false); // in the window, where its row was made room for

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* save =
        file->addAction(QStringLiteral("&Save Log"), &f, [&f] { RunHandler([&f] { f.SaveLogNowClick(); }); });
    save->setShortcut(QKeySequence::Save);
    Own(f, save);
    save->setToolTip(QStringLiteral("Save the log as text now, under a name of the date and time"));
    file->addAction(QStringLiteral("Save Log &as..."), &f, [&f] { f.SaveLog->click(); });
    Toggle(file, QStringLiteral("A&uto Save"), f.AutoSave);
    // What it saves: the box's right-click choices.
    QMenu* kinds = file->addMenu(QStringLiteral("Auto Save sa&ves"));
    kinds->addActions(f.AutoSave->actions());
    file->addSeparator();
    QMenu* sendFile = f.SendBar->SendFileMenu();
    sendFile->setTitle(QStringLiteral("Send &File"));
    file->addMenu(sendFile);
    file->addSeparator();
    // No Ctrl+Q: it is XON to a device, and one press off the log would end the session.
    file->addAction(QStringLiteral("&Quit"), &f, [&f] { f.window()->close(); });

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    QAction* copy = edit->addAction(QStringLiteral("&Copy"), &f, [&f] {
        if (f.TxMemo->hasFocus()) {
            f.TxMemo->copy();
        } else {
            f.RxMemo->Copy();
        }
    });
    ShowKey(copy, QKeySequence::Copy);
    QAction* paste = edit->addAction(QStringLiteral("&Paste to device"), &f,
                                     [&f] { RunHandler([&f] { f.PasteToDeviceClick(); }); });
    ShowKey(paste, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    QAction* find = edit->addAction(QStringLiteral("&Find..."), &f, [&f] { f.FindBar->Open(); });
    ShowKey(find, QKeySequence::Find);
    edit->addSeparator();
    edit->addAction(QStringLiteral("Clear &Log"), &f, [&f] { f.ClearLog->click(); });
    edit->addAction(QStringLiteral("Clear &Tx"), &f, [&f] { f.ClearTx->click(); });

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    Toggle(view, QStringLiteral("Show Rx &Clock"), f.RxClock);
    Toggle(view, QStringLiteral("Show Rx &Hex"), f.ShowRxHex);
    Toggle(view, QStringLiteral("Hex To &ASCII"), f.HexToASCII);
    view->addSeparator();
    Toggle(view, QStringLiteral("A&NSI"), f.ViewBar->Ansi);
    Toggle(view, QStringLiteral("&UTF-8"), f.ViewBar->Utf8);
    Toggle(view, QStringLiteral("Con&trol bytes"), f.ViewBar->Controls);
    Toggle(view, QStringLiteral("Time &every line"), f.ViewBar->LineTimes);
    view->addSeparator();
    QAction* plot = view->addAction(QStringLiteral("&Plot..."), &f, [&f] { f.PlotClick(); });
    // Ctrl and Shift: Ctrl and a letter alone goes to the device while keys do.
    plot->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    Own(f, plot);
    Toggle(view, QStringLiteral("Co&mmands"), f.SendBar->CommandsButton);

    QMenu* port = bar->addMenu(QStringLiteral("&Port"));
    QAction* open = port->addAction(QStringLiteral("&Open"), &f, [&f] { f.OpenPort->click(); });
    QObject::connect(port, &QMenu::aboutToShow, open, [open, &f] {
        open->setText(f.PortIsOpen ? QStringLiteral("&Close") : QStringLiteral("&Open"));
    });
    QAction* brk =
        port->addAction(QStringLiteral("Send &Break"), &f, [&f] { RunHandler([&f] { f.BreakClick(); }); });
    ShowKey(brk, QKeySequence(Qt::CTRL | Qt::Key_Pause));
    QMenu* lengths = f.SendBar->BreakMenu();
    lengths->setTitle(QStringLiteral("Break &length"));
    port->addMenu(lengths);
    port->addSeparator();
    Toggle(port, QStringLiteral("&DTR"), f.LineState->Dtr);
    Toggle(port, QStringLiteral("&RTS"), f.LineState->Rts);
    port->addSeparator();
    Toggle(port, QStringLiteral("&Keys to device"), f.SendBar->KeysToDevice);
    QMenu* keys = f.SendBar->KeysMenu();
    keys->setTitle(QStringLiteral("Keys to device &options"));
    port->addMenu(keys);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Manual"), &f, [&f] { ShowManual(&f); });
    help->addAction(QStringLiteral("&About Lintrel"), &f, [&f] { ShowAbout(&f); });
    // A menu closed (Esc, or a command that moves the focus nowhere) gives the
    // keys back to the control that had them: the log, with keys going to the device.
    auto last = std::make_shared<QPointer<QWidget>>(); // shared by the connections that use it
    QObject::connect(qApp, &QApplication::focusChanged, bar, [bar, &f, last](QWidget*, QWidget* now) {
        if (now && now != bar && !qobject_cast<QMenu*>(now) && f.isAncestorOf(now)) {
            *last = now;
        }
    });
    for (QMenu* menu : {file, edit, view, port, help}) {
        menu->setToolTipsVisible(true);
        QObject::connect(menu, &QMenu::aboutToHide, bar, [bar, last] {
            QTimer::singleShot(0, bar, [bar, last] {
                QWidget* focus = QApplication::focusWidget();
                if (!QApplication::activePopupWidget() && (!focus || focus == bar) && *last) {
                    (*last)->setFocus(Qt::PopupFocusReason);
                }
            });
        });
    }
    return bar;
}

QString ManualText(const QString& readme) {
    // A section runs from its "## " heading to the next one.
    const auto section = [&](const QString& heading, const QString& next) {
        const qsizetype from = readme.indexOf(heading);
        if (from < 0) {
            return QString();
        }
        const qsizetype to = readme.indexOf(next, from + heading.size());
        return readme.mid(from, to < 0 ? -1 : to - from);
    };
    const qsizetype setUp = readme.indexOf(QStringLiteral("\n## "));
    QString manual = readme.left(setUp < 0 ? readme.size() : setUp + 1) +
                     section(QStringLiteral("## Using it"), QStringLiteral("\n## Windows")) +
                     section(QStringLiteral("## Licence"), QStringLiteral("\n## "));
    // The pictures are the README's, not the manual's.
    manual.remove(QRegularExpression(QStringLiteral("^!\\[[^\\]]*\\]\\([^)]*\\)\\s*$"),
                                     QRegularExpression::MultilineOption));
    return manual;
}

void ShowManual(QWidget* parent) {
    // One at a time, beside the window, which goes on answering while it is read.
    static QPointer<QDialog> shown;
    if (shown) {
        shown->raise();
        shown->activateWindow();
        return;
    }
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Lintrel manual"));
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QTextBrowser(dialog);
    text->setOpenExternalLinks(true);
    QFile readme(QStringLiteral(":/doc/README.md"));
    const QString manual = readme.open(QIODevice::ReadOnly)
                               ? ManualText(QString::fromUtf8(readme.readAll()))
                               : QStringLiteral("The manual is missing from this build.");
#if QT_CONFIG(textmarkdownreader)
    text->setMarkdown(manual);
#else
    text->setPlainText(manual);
#endif
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->resize(720, 560);
    dialog->show();
    shown = dialog;
}

void ShowAbout(QWidget* parent) {
    QMessageBox::about(
        parent, QStringLiteral("About Lintrel"),
        QStringLiteral("<h3>Lintrel %1</h3>"
                       "<p>A serial-port terminal: it never loses a byte, never freezes, and says plainly "
                       "when something is wrong.</p>"
                       "<p>Free software under the GNU General Public License, version 3 or (at your "
                       "option) any later version; it comes with no warranty.</p>"
                       "<p>Built with Qt %2.</p>")
            .arg(QStringLiteral(LINTREL_VERSION), QString::fromLatin1(qVersion())));
}

} // namespace lintrel::terminal
