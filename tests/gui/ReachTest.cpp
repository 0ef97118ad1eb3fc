// SPDX-License-Identifier: GPL-3.0-or-later
// What a newcomer meets first: the status bar, the menu bar, the keyboard,
// the names screen readers read, and sizes that fit the screen.
#include "WindowRig.h"
#include "serial/sim/SimDevice.h"
#include "terminal/window/MainMenu.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QSet>
#include <QTimer>

namespace lintrel::test {
namespace {

// The action of the menu bar's menu `menu` whose text, without its mnemonic, is `text`.
QAction* MenuAction(TForm1& f, const QString& menu, const QString& text) {
    for (QAction* top : f.MenuBar->actions()) {
        if (top->text().remove('&') != menu || !top->menu()) {
            continue;
        }
        for (QAction* a : top->menu()->actions()) {
            if (a->text().remove('&') == text) {
                return a;
            }
        }
    }
    ADD_FAILURE() << "no " << text.toStdString() << " in " << menu.toStdString();
    return nullptr;
}

// The popup that `press` opens, closed again at once (a menu runs a loop of its own).
QWidget* PopupOpenedBy(const std::function<void()>& press) {
    QWidget* opened = nullptr;
    QTimer::singleShot(0, [&] {
        opened = QApplication::activePopupWidget();
        if (opened) {
            opened->close();
        }
    });
    press();
    if (!opened && QApplication::activePopupWidget()) {
        opened = QApplication::activePopupWidget(); // one that does not wait for its choice
        opened->close();
    }
    QTest::qWait(1); // the timer's turn, where the press opened nothing
    return opened;
}

TEST(Reach, EveryControlSaysWhatItDoesAndHasAName) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.FindBar->Open();
    int controls = 0;
    for (QWidget* w : f.findChildren<QWidget*>()) {
        // The parts of a compound control are the control's own (the find bar is the log's guest).
        bool part = false;
        for (QWidget* up = w->parentWidget(); up && up != &f && up != f.FindBar; up = up->parentWidget()) {
            part = part || qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up) ||
                   qobject_cast<QMenu*>(up) || qobject_cast<QLineEdit*>(up) || qobject_cast<QMenuBar*>(up) ||
                   up == f.RxMemo || up == f.TxMemo;
        }
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || w == f.RxMemo || w == f.TxMemo;
        if (!control || part) {
            continue;
        }
        ++controls;
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const QString what = w->metaObject()->className() + QStringLiteral(" ") + w->accessibleName() +
                             QStringLiteral(" ") + (button ? button->text() : QString()) + " in " +
                             w->parentWidget()->metaObject()->className();
        SCOPED_TRACE(what.toStdString());
        EXPECT_FALSE(w->toolTip().isEmpty()) << "a tooltip";
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << "a name for screen readers";
    }
    EXPECT_GT(controls, 30) << "the controls were found";
    EXPECT_TRUE(f.HexToASCII->toolTip().contains("hex"))
        << "says what it does: " << f.HexToASCII->toolTip().toStdString();
}

TEST(Reach, EachArrowMenuOpensFromTheKeyboardAndFromTheMenuBar) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
    };
    const Key keys[] = {{Qt::Key_Down, Qt::AltModifier, "Alt+Down"},
                        {Qt::Key_Menu, Qt::NoModifier, "Menu"},
                        {Qt::Key_F10, Qt::ShiftModifier, "Shift+F10"}};
    QList<QMenu*> inMenuBar;
    for (QAction* top : f.MenuBar->actions()) {
        for (QAction* a : top->menu()->actions()) {
            if (a->menu()) {
                inMenuBar << a->menu();
            }
        }
    }
    for (QToolButton* button : {f.SendBar->KeysToDevice, f.SendBar->BreakButton, f.SendBar->SendFileButton}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(inMenuBar.contains(button->menu())) << "in the menu bar too";
        for (const Key& k : keys) {
            SCOPED_TRACE(k.name);
            f.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
            button->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }, kPatienceMs));
            EXPECT_EQ(PopupOpenedBy([&] { QTest::keyClick(button, k.key, k.modifiers); }), button->menu());
        }
    }
    // The menu bar opens by its letters (Alt+F, Alt+E ...), one letter each.
    QSet<QChar> letters;
    for (QAction* top : f.MenuBar->actions()) {
        const QString title = top->text();
        ASSERT_TRUE(title.contains('&')) << title.toStdString();
        letters.insert(title.at(title.indexOf('&') + 1).toLower());
    }
    EXPECT_EQ(letters.size(), f.MenuBar->actions().size());
}

TEST(Reach, TheMenuBarRunsTheWindowsCommands) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    serial::sim::SimPort& port = layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.ComPort->setEditText("COM4");

    MenuAction(f, "Port", "Open")->trigger();
    ASSERT_TRUE(f.Comm1().IsOpen());
    EXPECT_EQ(f.OpenPort->text(), "Close");
    MenuAction(f, "View", "ANSI")->trigger();
    EXPECT_TRUE(f.ViewBar->Ansi->isChecked()) << "the switch follows its menu entry";
    MenuAction(f, "View", "Show Rx Clock")->trigger();
    EXPECT_TRUE(f.RxClock->isChecked());
    MenuAction(f, "View", "Show Rx Clock")->trigger();
    EXPECT_FALSE(f.RxClock->isChecked());

    QGuiApplication::clipboard()->setText("ls\nexit");
    MenuAction(f, "Edit", "Paste to device")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.Written() == "ls\rexit"; }, kPatienceMs))
        << port.Written() << ": lines end as Enter ends them";

    port.Arrive("saved at once\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log() == "saved at once\r\n"; }, kPatienceMs));
    rig.SaveAs.clear(); // no dialog is asked
    MenuAction(f, "File", "Save Log")->trigger();
    ASSERT_TRUE(rig.SaveEnded());
    const QString saved = QDir(rig.Documents()).filePath("2024-3-5&14-07-09.txt");
    ASSERT_TRUE(QFile::exists(saved)) << f.PortStatus->Message().toStdString();
    EXPECT_EQ(f.PortStatus->Message(), "Log saved to " + QDir::toNativeSeparators(saved));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "saved at once\r\n");

    QTest::keyClick(&f, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(f.Plot(), nullptr) << "Plot has a key";
    EXPECT_TRUE(f.Plot()->isVisible());
    QApplication::setActiveWindow(f.Plot()); // offscreen, a new window is not made active by showing it
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.Plot()));
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && f.Plot()->isAncestorOf(focus) ? focus : f.Plot(), Qt::Key_W,
                    Qt::ControlModifier);
    EXPECT_FALSE(f.Plot()->isVisible()) << "closed from the keyboard";

    MenuAction(f, "Port", "Open")->trigger(); // says Close by now
    EXPECT_FALSE(f.Comm1().IsOpen());
}

TEST(Reach, TheStatusBarShowsThePortItsCountsAndTheAutoSaveFile) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    serial::sim::SimPort& port = layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    EXPECT_EQ(f.PortStatus->PortLabel->text(), "No port open");
    f.ComPort->setEditText("COM4");
    f.BaudRate->setEditText("115200 8n1 rts/cts");
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    EXPECT_EQ(f.PortStatus->Message(), "Open: COM4 at 115200 8N1 RTS/CTS");
    EXPECT_EQ(f.PortStatus->Kind(), StatusKind::Info);
    EXPECT_EQ(f.PortStatus->PortLabel->text(), "COM4  115200 8N1 RTS/CTS");

    port.Arrive("0123456789");
    f.TxMemo->setPlainText("abc");
    rig.Click(f.TxButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return f.PortStatus->CountsLabel->text() == "Rx 10  Tx 3"; }, kPatienceMs))
        << f.PortStatus->CountsLabel->text().toStdString();

    f.AutoSave->click();
    ASSERT_FALSE(f.AutoSavePath().isEmpty());
    EXPECT_TRUE(f.PortStatus->AutoSaveButton->isVisible());
    EXPECT_TRUE(f.PortStatus->AutoSaveButton->text().endsWith("2024-3-5&&14-07-09.txt"))
        << f.PortStatus->AutoSaveButton->text().toStdString() << ": its & drawn as itself, not as a key";
    QWidget* after = f.ViewBar->FindButton->nextInFocusChain();
    while (after != f.RxMemo && !(after->isVisible() && after->focusPolicy() & Qt::TabFocus)) {
        after = after->nextInFocusChain();
    }
    EXPECT_EQ(after, f.PortStatus->AutoSaveButton) << "Tab reaches it, after the view row";
    f.PortStatus->AutoSaveButton->click();
    EXPECT_EQ(rig.ShownFiles, QStringList{f.AutoSavePath()}) << "shown in the file manager";
    rig.FileManager = false;
    f.PortStatus->AutoSaveButton->click();
    EXPECT_EQ(f.PortStatus->Message(),
              "No file manager to show it: Auto Save writes " + QDir::toNativeSeparators(f.AutoSavePath()));
    EXPECT_EQ(f.PortStatus->Kind(), StatusKind::Warning);
    // At the smallest width every part stays inside the bar, cut in its middle where it must be.
    f.resize(1, f.height());
    QApplication::processEvents();
    for (QWidget* part :
         {static_cast<QWidget*>(f.PortStatus->PortLabel), static_cast<QWidget*>(f.PortStatus->CountsLabel),
          static_cast<QWidget*>(f.PortStatus->AutoSaveButton)}) {
        EXPECT_TRUE(f.PortStatus->rect().contains(part->geometry())) << part->accessibleName().toStdString();
        EXPECT_GE(part->width(), part->sizeHint().width())
            << part->accessibleName().toStdString() << ": what it shows fits";
    }
    f.AutoSave->click();
    EXPECT_FALSE(f.PortStatus->AutoSaveButton->isVisible());

    rig.Click(f.OpenPort);
    EXPECT_EQ(f.PortStatus->PortLabel->text(), "No port open");
    EXPECT_FALSE(f.PortStatus->CountsLabel->isVisible());

    // Across the whole window, the commands panel beside the rows above it.
    f.SetCommandsShown(true);
    EXPECT_EQ(f.PortStatus->geometry().width(), f.width());
    EXPECT_EQ(f.PortStatus->geometry().bottom(), f.height() - 1);
    EXPECT_LE(f.CommandsPanel->geometry().bottom(), f.PortStatus->geometry().top() - 1);
}

TEST(Reach, TheRowsKeepTheirTextsAtTheSmallestSize) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    for (const int width : {1, 400, 500, 635}) {
        f.resize(width, 1);
        QApplication::processEvents();
        SCOPED_TRACE(f.width());
        for (QWidget* row : {static_cast<QWidget*>(f.SendBar), static_cast<QWidget*>(f.ViewBar)}) {
            for (QWidget* w : row->findChildren<QWidget*>()) {
                if (!w->isVisible() || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w))) {
                    continue;
                }
                SCOPED_TRACE(w->accessibleName().toStdString());
                EXPECT_GE(w->width(), w->sizeHint().width()) << "its whole text";
                EXPECT_TRUE(row->rect().contains(QRect(w->mapTo(row, QPoint(0, 0)), w->size())))
                    << "inside its row";
            }
        }
        EXPECT_GE(f.RxMemo->height(), 300) << "the rows take their own room, not the log's";
    }
}

TEST(Reach, APlotOpenedOverAMaximizedTerminalTakesItsRoomBesideTheLog) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    // Offscreen, maximized is a state alone: the size is the screen's as a window manager makes it.
    const QRect room = f.screen()->availableGeometry();
    const QSize frame = f.frameGeometry().size() - f.geometry().size();
    f.setGeometry(QRect(room.topLeft() + QPoint(frame.width() / 2, frame.height() - frame.width() / 2),
                        room.size() - frame));
    f.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isMaximized(); }, kPatienceMs));
    f.PlotClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Plot()->isVisible() && !f.isMaximized(); }, kPatienceMs));
    const QRect log(f.RxMemo->mapToGlobal(QPoint(0, 0)), f.RxMemo->size());
    EXPECT_FALSE(f.Plot()->frameGeometry().intersects(log)) << "the log stays in view";
    EXPECT_TRUE(f.screen()->availableGeometry().contains(f.Plot()->frameGeometry()));
    EXPECT_TRUE(f.screen()->availableGeometry().contains(f.frameGeometry())) << "the terminal whole too";
}

TEST(Reach, TheManualIsTheReadmesPartsForUsers) {
    QFile readme(":/doc/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << "built in";
    const QString manual = ManualText(QString::fromUtf8(readme.readAll()));
    for (const char* kept : {"# Lintrel", "## Using it", "The status bar", "## Seeing what the device says",
                             "## Plotting what the device measures", "## Sending", "## Licence"}) {
        EXPECT_TRUE(manual.contains(kept)) << kept;
    }
    for (const char* left :
         {"## Set-up", "## Installing", "## Windows", "## Layout", "## Benchmarks", "## Tests", "](docs/"}) {
        EXPECT_FALSE(manual.contains(left)) << left;
    }
}

TEST(Reach, TheFirstSizeFitsTheScreen) {
    const QSize designed(692, 590);
    struct Case {
        QSize screen, expected;
    };
    const Case cases[] = {
        {{1366, 740}, {692, 590}},                              // a laptop: as designed
        {{1920, 1050}, {960, 700}},                             // full HD: larger
        {{3840, 2110}, {1920, 1406}}, {{800, 560}, {692, 512}}, // small: never larger than the screen
        {{640, 480}, {624, 432}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TForm1::FirstSize(designed, c.screen), c.expected) << c.screen.width();
    }
}

} // namespace
} // namespace lintrel::test
