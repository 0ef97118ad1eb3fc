// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowRig.h"
#include "serial/sim/SimDevice.h"
#include "terminal/log/Render.h"
#include "terminal/window/UserFolders.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <fstream>
#include <sstream>

namespace lintrel::test {
namespace {

TEST(Window, LooksAsDesigned) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    EXPECT_EQ(f.windowTitle(), "Lintrel V1.2");
    // The menu bar, the designed client area under it, the send row, the view row, the status bar.
    const int m = f.MenuBar->height();
    EXPECT_GT(m, 10);
    const int send = f.SendBar->height();
    const int view = f.ViewBar->height();
    const int status = f.PortStatus->height();
    EXPECT_EQ(f.size(), QSize(635, m + 445 + send + view + status));
    EXPECT_EQ(f.MenuBar->geometry(), QRect(0, 0, 635, m));
    EXPECT_EQ(f.SendBar->geometry(), QRect(0, m + 445, 635, send));
    EXPECT_EQ(f.ViewBar->geometry(), QRect(0, m + 445 + send, 635, view));
    EXPECT_EQ(f.PortStatus->geometry(), QRect(0, m + 445 + send + view, 635, status));
    EXPECT_EQ(f.SendBar->heightForWidth(635), send) << "one line of choices at the designed width";
    EXPECT_EQ(f.PortStatus->PortLabel->text(), "No port open");
    EXPECT_EQ(f.ViewBar->Options(), ViewOptions{}) << "bytes shown as always";
    EXPECT_FALSE(f.ViewBar->LineTimesOn());
    EXPECT_FALSE(f.CommandsPanel->isVisible());
    EXPECT_EQ(f.SendBar->Form(), TxForm::Text) << "the box's text as it stands";
    EXPECT_EQ(f.SendBar->Ending(), LineEnding::None) << "nothing appended";
    EXPECT_FALSE(f.SendBar->EnterSendsOn()) << "Enter starts a new line";
    EXPECT_FALSE(f.SendBar->KeysToDeviceOn());
    EXPECT_FALSE(f.SendBar->LocalEchoOn());
    EXPECT_TRUE(f.windowIcon().availableSizes().contains(QSize(16, 16))) << "the installed icon, built in";
    EXPECT_TRUE(f.windowIcon().availableSizes().contains(QSize(256, 256)));
    struct Control {
        QWidget* widget;
        QRect geometry;
        QString text;
        int pixels;
        bool bold;
    };
    const Control controls[] = {
        {f.RxMemo, {9, 8, 518, 321}, "", 14, false},
        {f.TxMemo, {9, 336, 518, 102}, "", 14, false},
        {f.OpenPort, {537, 76, 88, 29}, "Open", 16, true},
        {f.ComPort, {537, 8, 89, 24}, "None", 13, true},
        {f.BaudRate, {537, 40, 89, 24}, "9600", 13, true},
        {f.RxClock, {537, 116, 97, 17}, "Show Rx Clock", 11, false},
        {f.ShowRxHex, {537, 140, 97, 17}, "Show Rx Hex", 11, false},
        {f.HexToASCII, {537, 164, 97, 17}, "Hex To ASCII", 11, false},
        {f.AutoSave, {537, 220, 97, 17}, "Auto Save", 11, false},
        {f.SaveLog, {537, 188, 88, 25}, "Save Log", 13, true},
        {f.ClearLog, {537, 244, 88, 25}, "Clear Log", 13, true},
        {f.TxButton, {545, 363, 75, 25}, "Tx", 16, true},
        {f.ClearTx, {545, 403, 75, 25}, "Clear Tx", 13, true},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.widget->metaObject()->className() + std::string(" ") + c.text.toStdString());
        EXPECT_EQ(c.widget->geometry(), c.geometry.translated(0, m));
        EXPECT_DOUBLE_EQ(c.widget->font().pointSizeF(), c.pixels * 72.0 / 96.0) << "in points";
        EXPECT_EQ(c.widget->font().bold(), c.bold);
        if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.text);
            if (auto* box = qobject_cast<QCheckBox*>(c.widget)) {
                EXPECT_FALSE(box->isChecked());
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(c.widget)) {
            EXPECT_EQ(combo->currentText(), c.text);
        }
    }
    EXPECT_EQ(f.RxMemo->font().family(), "Calibri");
    EXPECT_EQ(f.TxMemo->font().family(), "Cambria");
    QStringList items;
    for (int i = 0; i < f.BaudRate->count(); ++i) {
        items << f.BaudRate->itemText(i);
    }
    EXPECT_EQ(items, QStringList({"2400", "4800", "9600", "19200", "38400", "57600", "115200"}));

    // Tab order: the controls as the screen shows them, top to bottom and left to right.
    const std::vector<QWidget*> order = {f.RxMemo,
                                         f.ComPort,
                                         f.BaudRate,
                                         f.OpenPort,
                                         f.RxClock,
                                         f.ShowRxHex,
                                         f.HexToASCII,
                                         f.SaveLog,
                                         f.AutoSave,
                                         f.ClearLog,
                                         f.LineState->Dtr,
                                         f.LineState->Rts,
                                         f.TxMemo,
                                         f.TxButton,
                                         f.ClearTx,
                                         f.SendBar->FormBox,
                                         f.SendBar->EndingBox,
                                         f.SendBar->EnterSends,
                                         f.SendBar->KeysToDevice,
                                         f.SendBar->BreakButton,
                                         f.SendBar->SendFileButton,
                                         f.SendBar->CommandsButton,
                                         f.ViewBar->Ansi,
                                         f.ViewBar->Utf8,
                                         f.ViewBar->Controls,
                                         f.ViewBar->LineTimes,
                                         f.ViewBar->PlotButton,
                                         f.ViewBar->FindButton};
    std::vector<QWidget*> chain;
    QWidget* w = f.RxMemo;
    do {
        if (std::find(order.begin(), order.end(), w) != order.end()) {
            chain.push_back(w);
        }
        w = w->nextInFocusChain();
    } while (w != f.RxMemo && chain.size() < order.size());
    EXPECT_EQ(chain, order);

    // At the smallest size the window allows, no control runs into another.
    f.resize(100, 100);
    EXPECT_EQ(f.size(), f.minimumSize());
    EXPECT_LT(f.minimumWidth(), 635);
    const QList<QWidget*> placed = f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* a : placed) {
        for (QWidget* b : placed) {
            if (a != b && a->isVisible() && b->isVisible()) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->metaObject()->className() << " " << a->objectName().toStdString() << " and "
                    << b->metaObject()->className();
            }
        }
    }

    // A resize keeps each control's distance to its anchored edges.
    f.resize(835, m + 545 + send + view + status);
    EXPECT_EQ(f.RxMemo->geometry(), QRect(9, m + 8, 718, 421));
    EXPECT_EQ(f.TxMemo->geometry(), QRect(9, m + 436, 718, 102));
    EXPECT_EQ(f.OpenPort->geometry(), QRect(737, m + 76, 88, 29));
    EXPECT_EQ(f.TxButton->geometry(), QRect(745, m + 463, 75, 25));
    EXPECT_EQ(f.ClearTx->geometry(), QRect(745, m + 503, 75, 25));
}

TEST(Window, TabMovesTheFocusOutOfBothTextBoxes) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.RxMemo->setFocus();
    QTest::keyClick(f.RxMemo, Qt::Key_Tab);
    EXPECT_TRUE(f.ComPort->hasFocus()) << "the port box, beside the log's top";
    f.TxMemo->setFocus();
    QTest::keyClicks(f.TxMemo, "a");
    QTest::keyClick(f.TxMemo, Qt::Key_Tab);
    EXPECT_TRUE(f.TxButton->hasFocus());
    QTest::keyClick(f.TxButton, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(f.TxMemo->hasFocus());
    QTest::keyClick(f.TxMemo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(f.LineState->Rts->hasFocus() || f.ClearLog->hasFocus())
        << "back to the controls above (RTS is passed over while it cannot be set)";
    f.RxMemo->setFocus();
    QTest::keyClick(f.RxMemo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(f.RxMemo->hasFocus()) << "Shift+Tab leaves the log too";
    EXPECT_EQ(f.TxMemo->toPlainText(), "a") << "no tab typed";
    EXPECT_EQ(rig.Log(), "");
}

TEST(Window, BaudBoxCompletesInlineAndPortBoxDoesNot) {
    WindowRig rig({{"ttyUSB0", ""}, {"ttyUSB1", ""}});
    TForm1& f = *rig.Form;
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.BaudRate->setFocus();
    f.BaudRate->lineEdit()->clear();
    // Of the listed rates only 115200 begins with "11". The completed part, "5200", stays
    // selected, so that typing on replaces it.
    QTest::keyClicks(f.BaudRate->lineEdit(), "11");
    EXPECT_EQ(f.BaudRate->currentText(), "115200");
    EXPECT_EQ(f.BaudRate->lineEdit()->selectedText(), "5200");

    f.ComPort->lineEdit()->clear();
    // Both listed ports would match "TTY" if case were ignored. The text must nevertheless stay as
    // typed, because a port name need not be in the list.
    QTest::keyClicks(f.ComPort->lineEdit(), "TTY");
    EXPECT_EQ(f.ComPort->currentText(), "TTY");
}

TEST(Window, PortListAtStartAndAtEachDropDown) {
    WindowRig rig({{"COM3", "Maker Product"}, {"COM1", ""}});
    TForm1& f = *rig.Form;
    // The ports keep the order in which the source gives them, COM3 before COM1, and the first one
    // is preselected.
    EXPECT_EQ(f.ComPort->currentText(), "COM3");
    ASSERT_EQ(f.ComPort->count(), 2);
    EXPECT_EQ(f.ComPort->itemText(0), "COM3");
    EXPECT_EQ(f.ComPort->itemText(1), "COM1");
    EXPECT_EQ(f.ComPort->itemData(0, Qt::ToolTipRole).toString(), "Maker Product");

    // The narrow box shows the whole name, and what the system says of the port, in its tooltip.
    f.ComPort->setEditText("COM3");
    EXPECT_EQ(f.ComPort->toolTip(), "COM3\nMaker Product");
    f.ComPort->setEditText("/tmp/a-rather-long-path-to-a-demo-port");
    // This path is not in the list, so there is no description to add and the tooltip is the bare
    // text.
    EXPECT_EQ(f.ComPort->toolTip(), "/tmp/a-rather-long-path-to-a-demo-port");

    // Changed after the window came up: the new port can appear only if opening the drop-down
    // reads the list again.
    rig.Ports->List.push_back({"COM7", ""});
    f.ComPort->setEditText("typed");
    f.ComPort->showPopup();
    EXPECT_EQ(f.ComPort->count(), 3);
    EXPECT_EQ(f.ComPort->itemText(2), "COM7");
    EXPECT_EQ(f.ComPort->currentText(), "typed") << "the text stays as it was";
    f.ComPort->hidePopup();

    // An emptied list must clear the entries but not the text. "None" is set at the start, not by
    // a refresh.
    rig.Ports->List.clear();
    f.ComPort->showPopup();
    EXPECT_EQ(f.ComPort->count(), 0);
    EXPECT_EQ(f.ComPort->currentText(), "typed");
    f.ComPort->hidePopup();

    // A second rig takes over the application's ErrorBox, so it is created last, when the first
    // window has nothing more to report.
    WindowRig none;
    EXPECT_EQ(none.Form->ComPort->currentText(), "None");
}

TEST(Window, APortListThatFailsAtStartIsShownAndTheWindowComesUp) {
    struct FailingPorts : PortSource {
        std::vector<PortInfo> Ports() override { throw std::runtime_error("Cannot read the port list"); }
    };
    // Needed for its ErrorBox, which records the messages. The windows under test are built
    // separately below, because the rig would supply a port source of its own.
    WindowRig rig;
    rig.Boxes.clear();
    TForm1Services s;
    s.Devices = serial::NativeDeviceLayer();
    s.Ports = std::make_shared<FailingPorts>();
    s.Locale = [] { return LocaleSettings{}; };
    s.Now = [] { return QDateTime::currentDateTime(); };
    // `s` is not moved from, since the second window is built from the same services with another
    // port source.
    TForm1 form(s);
    ASSERT_EQ(rig.Boxes.size(), 1u);
    // The exception's text has no period at its end and the box adds one. The second message below
    // ends in a quote and is shown unchanged.
    EXPECT_EQ(rig.Boxes[0].Text, "Cannot read the port list.");
    EXPECT_EQ(form.windowTitle(), "Lintrel V1.2");

    // An entry that cannot be read: the ports read before it are listed, then the box says which.
    struct PartlyReadablePorts : PortSource {
        std::vector<PortInfo> Ports() override {
            // The exception carries the ports read so far, which is how COM3 still reaches the
            // list although Ports() does not return.
            throw PortListError("Invalid data type for '\\Device\\Serial2'", {{"COM3", ""}});
        }
    };
    s.Ports = std::make_shared<PartlyReadablePorts>();
    TForm1 partly(s);
    ASSERT_EQ(rig.Boxes.size(), 2u);
    EXPECT_EQ(rig.Boxes[1].Text, "Invalid data type for '\\Device\\Serial2'") << "no period after a quote";
    ASSERT_EQ(partly.ComPort->count(), 1);
    EXPECT_EQ(partly.ComPort->currentText(), "COM3");
}

TEST(Window, ReceivedChunksRenderIntoTheLogWithTheSwitches) {
    struct Case {
        const char* name;
        bool clock, hex, hexInPlace;
        std::string start;
        std::vector<std::string> chunks;
        std::string log;
    };
    const std::string header = "==========2024/3/5/14:07:09==========";
    const Case cases[] = {
        {"plain",
         false,
         false,
         false,
         "",
         {"hello\r\n", "world\r\n", "again\r\n"},
         "hello\r\nworld\r\nagain\r\n"},
        {"split CR LF", false, false, false, "", {"a\r", "\nb"}, "a\r\nb"},
        {"clock", true, false, false, "", {"AB"}, header + "\r\nAB"},
        {"clock after text", true, false, false, "xyz", {"AB"}, "xyz\r\n" + header + "\r\nAB"},
        {"hex lines", false, true, false, "", {"AB", "CD"}, "AB\r\n41 42\r\nCD\r\n43 44\r\n"},
        {"hex in place", false, false, true, "", {std::string("a\x01\xFF", 3)}, "a01FF"},
        {"zero first like any other", false, false, false, "", {std::string("\0ab", 3)}, " ab"},
    };
    WindowRig rig;
    TForm1& f = *rig.Form;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.ClearLog->click();
        for (QCheckBox* box : {f.RxClock, f.ShowRxHex, f.HexToASCII}) {
            box->setChecked(false);
        }
        f.Core().Echo(c.start); // text the log holds already
        f.RxClock->setChecked(c.clock);
        f.ShowRxHex->setChecked(c.hex);
        f.HexToASCII->setChecked(c.hexInPlace);
        for (const auto& chunk : c.chunks) {
            Deliver(f, chunk);
        }
        EXPECT_EQ(rig.Log(), c.log);
    }
}

TEST(Window, TheLogFollowsItsEndUnlessTheUserLooksElsewhere) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.show();
    for (int i = 0; i < 200; ++i) {
        Deliver(f, "line " + std::to_string(i) + "\r\n");
    }
    f.RxMemo->FlushFrame();
    EXPECT_EQ(f.RxMemo->CaretPosition(), rig.Log().size()) << "nobody looking: after the received text";
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.RxMemo->IsCaretVisible(); }, kPatienceMs))
        << "the next frame shows it";

    // Scrolled up, holding a selection: the lines come in below and the view stays put.
    f.RxMemo->verticalScrollBar()->setValue(0);
    f.RxMemo->SetSelection(3, 10);
    Deliver(f, "tail 1\r\n");
    Deliver(f, "tail 2\r\n");
    f.RxMemo->FlushFrame();
    EXPECT_TRUE(f.RxMemo->HasSelection());
    EXPECT_EQ(f.RxMemo->CaretPosition(), 10u);
    EXPECT_EQ(f.RxMemo->verticalScrollBar()->value(), 0);
    EXPECT_EQ(f.RxMemo->NewLinesBelow(), 2u);

    // Ctrl+End goes back to the end, and the log follows it again.
    QTest::keyClick(f.RxMemo, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(f.RxMemo->Following());
    EXPECT_EQ(f.RxMemo->NewLinesBelow(), 0u);
    Deliver(f, "AB");
    EXPECT_EQ(f.RxMemo->CaretPosition(), rig.Log().size());

    // A click on the last screenful (to type keys to the device, say) does not stop it following.
    f.RxMemo->FlushFrame();
    QTest::mouseClick(f.RxMemo->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_LT(f.RxMemo->CaretPosition(), rig.Log().size());
    Deliver(f, "CD\r\n");
    EXPECT_EQ(f.RxMemo->CaretPosition(), rig.Log().size());

    // Scrolled up by the user alone, the view also holds; scrolling back to the bottom resumes.
    f.RxMemo->FlushFrame();
    f.RxMemo->verticalScrollBar()->setValue(0);
    Deliver(f, "\r\nmore\r\n");
    f.RxMemo->FlushFrame();
    EXPECT_EQ(f.RxMemo->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(f.RxMemo->Following());
    f.RxMemo->verticalScrollBar()->setValue(f.RxMemo->verticalScrollBar()->maximum());
    EXPECT_TRUE(f.RxMemo->Following());
}

TEST(Window, SavedLogHoldsExactlyTheRenderedBytesForEveryByteValue) {
    // What each byte value becomes after another byte, written out here rather
    // than taken from the rendering code: itself from 32 to 128, a line break
    // for CR and LF, otherwise a space or, with Hex To ASCII, its two hex digits.
    const auto expectedAfterX = [](int b, bool hexInPlace) -> std::string {
        static const char digits[] = "0123456789ABCDEF";
        if (b == 10 || b == 13) {
            return "\r\n";
        }
        if (b >= 32 && b <= 128) {
            return std::string(1, static_cast<char>(b));
        }
        return hexInPlace ? std::string{digits[b >> 4], digits[b & 15]} : std::string(" ");
    };
    WindowRig rig;
    TForm1& f = *rig.Form;
    std::string expected;
    for (bool hexInPlace : {false, true}) {
        f.HexToASCII->setChecked(hexInPlace);
        for (int b = 0; b < 256; ++b) {
            // A byte is rendered the same first in its chunk and after another one.
            Deliver(f, std::string{static_cast<char>(b), 'x', static_cast<char>(b), 'y'});
            expected += expectedAfterX(b, hexInPlace) + "x" + expectedAfterX(b, hexInPlace) + "y";
        }
    }
    // And a few whole logs with the hex line, as they must read.
    const struct {
        std::string chunk;
        std::string log;
    } withHexLine[] = {
        {std::string("A\x01\xFF\x80\x7F", 5), std::string("A01FF\x80\x7F\r\n41 01 FF 80 7F\r\n", 25)},
        {std::string("\0\t", 2), "0009\r\n00 09\r\n"},
    };
    EXPECT_TRUE(rig.Log() == expected) << "the log holds the rendered bytes";
    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-saved-log.txt");
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_TRUE(rig.Boxes.empty());
    EXPECT_TRUE(ReadFile(rig.SaveAs) == expected) << "the file holds exactly the log";

    f.ShowRxHex->setChecked(true);
    for (const auto& c : withHexLine) {
        f.ClearLog->click();
        Deliver(f, c.chunk);
        f.SaveLog->click();
        ASSERT_TRUE(rig.SaveEnded());
        EXPECT_TRUE(ReadFile(rig.SaveAs) == c.log);
    }
    std::remove(rig.SaveAs.toStdString().c_str());
}

TEST(Window, SaveLogProposesTheTimeAndSavesWhatArrivedWhileTheDialogWasOpen) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    Deliver(f, "before\r\n");
    rig.DuringDialog = [&] { Deliver(f, "during\r\n"); };
    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-during.txt");
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(rig.Proposed, rig.Documents() + "/2024-3-5&14-07-09.txt")
        << "the program's folder is not the user's: the documents folder is proposed";
    EXPECT_EQ(ReadFile(rig.SaveAs), "before\r\nduring\r\n");
    EXPECT_EQ(rig.Log(), "before\r\nduring\r\n") << "saving leaves the log as it is";

    rig.SaveAs.clear(); // cancelled: nothing happens
    f.SaveLog->click();
    EXPECT_TRUE(rig.Boxes.empty());

    f.ClearLog->click();
    rig.DuringDialog = nullptr;
    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-during.txt");
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(ReadFile(rig.SaveAs), "") << "an empty log gives an empty file";
    std::remove(rig.SaveAs.toStdString().c_str());
}

TEST(Window, SaveLogProposesTheProgramsFolderWhereTheUserMayWrite) {
    // Declared before the rig, so the folder exists for as long as the window does. The rig's
    // Documents folder exists too, which shows that a writable program folder is preferred.
    QTemporaryDir program;
    WindowRig rig({}, serial::NativeDeviceLayer(), program.path());
    rig.SaveAs.clear(); // cancelled
    rig.Form->SaveLog->click();
    EXPECT_EQ(rig.Proposed, program.filePath("2024-3-5&14-07-09.txt"));
}

TEST(Window, WithoutADocumentsFolderLogsGoHome) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    ASSERT_TRUE(QDir(rig.Documents()).removeRecursively()); // a new account, a server, a container
    const QString home = rig.Folder.filePath("2024-3-5&14-07-09.txt");
    f.AutoSave->click();
    EXPECT_TRUE(f.AutoSave->isChecked());
    EXPECT_EQ(rig.AutoSavePath(), home);
    Deliver(f, "kept");
    f.AutoSave->click();
    ASSERT_TRUE(rig.AutoSaveClosed(QFileInfo(home).fileName()));
    EXPECT_EQ(ReadFile(home), "kept");
    rig.SaveAs.clear(); // cancelled
    f.SaveLog->click();
    EXPECT_EQ(rig.Proposed, home);
    EXPECT_TRUE(rig.Boxes.empty());
    EXPECT_FALSE(QFileInfo::exists(rig.Documents())) << "not made where the desktop does not name it";

    // The desktop's list of the user's folders, and the folder it names.
    const struct {
        const char* userDirs; // user-dirs.dirs; null: there is none
        bool named;
    } lists[] = {
        {nullptr, false},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", false},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", true},
        {"XDG_DOCUMENTS_DIR=\"\"\n", false},
    };
    for (const auto& list : lists) {
        const QString file = rig.Folder.filePath("user-dirs.dirs");
        QFile::remove(file);
        if (list.userDirs) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(list.userDirs);
        }
        EXPECT_EQ(DesktopNamesDocuments(file), list.named) << (list.userDirs ? list.userDirs : "none");
    }
    const QString named = rig.Folder.filePath("Dokumente");
    EXPECT_EQ(LogFolder(named, true, rig.Folder.path()), named);
    EXPECT_TRUE(QFileInfo(named).isDir()) << "made where the desktop names it";
    EXPECT_EQ(LogFolder(named, false, rig.Folder.path()), named) << "there now";
}

TEST(Window, SaveFailuresShowTheirMessages) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    Deliver(f, "kept");
    rig.SaveAs = "/nonexistent-dir/log.txt";
    rig.Click(f.SaveLog);
    ASSERT_TRUE(rig.SaveEnded());
    ASSERT_EQ(rig.Boxes.size(), 1u);
    EXPECT_EQ(rig.Boxes[0].Text,
              "Cannot create file \"/nonexistent-dir/log.txt\". No such file or directory.");
    EXPECT_EQ(rig.Boxes[0].Title, App()->Title());
    EXPECT_EQ(f.PortStatus->Message(),
              "Cannot create file \"/nonexistent-dir/log.txt\". No such file or directory")
        << "said under the buttons too, in place of the progress";

    rig.SaveAs = "/dev/full";
    rig.Click(f.SaveLog);
    ASSERT_TRUE(rig.SaveEnded());
    ASSERT_EQ(rig.Boxes.size(), 2u);
    EXPECT_EQ(rig.Boxes[1].Text, "Stream write error.");
    EXPECT_EQ(rig.Log(), "kept");
}

// A log as long as those that held the window still for seconds: the save
// goes on in the background, and the log may change meanwhile.
TEST(Window, SavingALongLogLeavesTheWindowAnsweringAndSavesTheLogAsItWas) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    std::string block(1 << 20, ' ');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = i % 80 == 78 ? '\r' : i % 80 == 79 ? '\n' : static_cast<char>('!' + i % 90);
    }
    constexpr int kBlocks = 100;
    int dialogs = 0;
    rig.DuringDialog = [&] { ++dialogs; };
    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-long.txt");
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed into during the save" : "cleared during the save");
        f.ClearLog->click();
        for (int i = 0; i < kBlocks; ++i) {
            f.Core().Received(block, std::chrono::system_clock::now());
        }
        dialogs = 0;
        f.SaveLog->click();
        ASSERT_TRUE(f.SavingLog());

        // A zero-timer posted now runs before the save is done, and the window
        // is used there as a user would: a second save, then typing or Clear Log.
        bool answeredDuringSave = false;
        QString busy;
        QTimer::singleShot(0, &f, [&] {
            answeredDuringSave = f.SavingLog();
            f.SaveLog->click();
            busy = f.PortStatus->Message();
            if (typed) {
                f.RxMemo->SetSelection(0, 10);
                f.RxMemo->InsertText(QStringLiteral("typed"));
            } else {
                f.ClearLog->click();
            }
            Deliver(f, "more\r\n");
        });
        QString progress; // the last progress seen between the save's turns
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (f.PortStatus->Message().startsWith(QStringLiteral("Saving the log: "))) {
                progress = f.PortStatus->Message();
            }
        });
        watch.start(1);
        ASSERT_TRUE(rig.SaveEnded());
        watch.stop();
        EXPECT_TRUE(answeredDuringSave) << "the event loop waited for the whole save";
        EXPECT_TRUE(busy.startsWith(QStringLiteral("Still saving the log: "))) << busy.toStdString();
        EXPECT_EQ(dialogs, 1) << "a second save is refused while one runs";
        EXPECT_TRUE(progress.endsWith(QStringLiteral(" %"))) << progress.toStdString();
        EXPECT_EQ(f.PortStatus->Message(), "Log saved to " + QDir::toNativeSeparators(rig.SaveAs))
            << "where it went, once written";
        EXPECT_TRUE(rig.Boxes.empty());
        EXPECT_TRUE(rig.Log().ends_with("more\r\n"));

        QFile file(rig.SaveAs);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.size(), static_cast<qint64>(block.size()) * kBlocks);
        for (int i = 0; i < kBlocks; ++i) {
            ASSERT_TRUE(file.read(static_cast<qint64>(block.size())).toStdString() == block)
                << "the file holds the log as it was when the save began (block " << i << ")";
        }
    }
    QFile::remove(rig.SaveAs);
}

TEST(Window, BadBaudTextAndMissingPortShowTheirBoxesAndStayClosed) {
    const QString kTaken = "The baud box takes a rate (9600) or the whole line (115200 8N1 RTS/CTS). ";
    struct Case {
        QString port, baud, text;
    };
    const Case cases[] = {
        {"None", "9600", "Error opening serial port.\nNot found: None is no port on this machine."},
        {"/dev/null", "9600", "File handle is not a comm handle \nNot a serial port: /dev/null."},
        {"/dev/null", "abc", "'abc' is not a valid integer value.\n" + kTaken + "The port was not opened."},
        {"/dev/null", "", "'' is not a valid integer value.\n" + kTaken + "The port was not opened."},
        {"/dev/null", "9600 9N1",
         "'9N1': data bits are 5, 6, 7 or 8.\n" + kTaken + "The port was not opened."},
    };
    WindowRig rig;
    TForm1& f = *rig.Form;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        rig.Boxes.clear();
        f.ComPort->setEditText(c.port);
        f.BaudRate->setEditText(c.baud);
        rig.Click(f.OpenPort);
        ASSERT_EQ(rig.Boxes.size(), 1u);
        EXPECT_EQ(rig.Boxes[0].Text, c.text);
        EXPECT_EQ(rig.Boxes[0].Title, App()->Title());
        EXPECT_TRUE(f.PortStatus->Message().endsWith(rig.Boxes[0].Text.section('\n', 1)))
            << f.PortStatus->Message().toStdString()
            << ": the status bar says why too, over what it said before";
        EXPECT_EQ(f.OpenPort->text(), "Open");
        EXPECT_FALSE(f.PortIsOpen);
        EXPECT_FALSE(f.Comm1().IsOpen());
    }
    rig.Boxes.clear();
    rig.Click(f.TxButton); // closed port: nothing sent, nothing shown
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Window, HexBaudTextOpensAtItsValue) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    auto& port = layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    f.ComPort->setEditText("COM4");
    // The dollar sign marks a hexadecimal number: 2580 is 2 * 4096 + 5 * 256 + 8 * 16 = 9600.
    f.BaudRate->setEditText("$2580");
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    // Read from the simulated port, so it shows the speed that reached the device and not just the
    // one parsed from the text.
    EXPECT_EQ(port.State().BaudRate, 9600u);
    EXPECT_EQ(port.State().Flags, 0x11u) << "8N1, no flow control, DTR up, RTS down";
    EXPECT_EQ(port.Timeouts().ReadIntervalTimeout, 20u);
}

} // namespace
} // namespace lintrel::test
