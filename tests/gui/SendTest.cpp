// SPDX-License-Identifier: GPL-3.0-or-later
// Talking to the device from the window: Break, each way of sending on a
// closed port, imported commands, and what the window keeps between runs.
#include "WindowRig.h"
#include "serial/sim/SimDevice.h"

#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <sstream>

namespace lintrel::test {
namespace {

using namespace std::chrono_literals;

// Runs `act` on the dialog or menu that `open` brings up, from inside its loop.
template <class Widget>
void WithModal(const std::function<void()>& open, const std::function<void(Widget&)>& act) {
    bool found = false;
    QTimer::singleShot(0, [&] {
        QWidget* up = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                        : QApplication::activeModalWidget();
        if (auto* widget = qobject_cast<Widget*>(up)) {
            found = true;
            act(*widget);
        }
        if (up) {
            up->close(); // whatever came up ends, so a failing test does not wait on it
        }
    });
    open();
    EXPECT_TRUE(found);
}

QPushButton* CommandButton(TCommandsPanel& panel, const QString& starts) {
    for (QPushButton* b : panel.findChildren<QPushButton*>()) {
        if (b->isVisibleTo(&panel) && b->text().startsWith(starts)) {
            return b;
        }
    }
    ADD_FAILURE() << "no button " << starts.toStdString();
    return nullptr;
}

// A command names its port in the editor and on its button, and goes out with
// it; every change the user makes to the list is told, a list set from outside is not.
TEST(Send, ACommandNamesItsPortAndEveryChangeByTheUserIsTold) {
    TCommandsPanel panel(nullptr);
    panel.show();
    std::vector<std::vector<SavedCommand>> told;
    panel.OnChanged = [&](const std::vector<SavedCommand>& commands) { told.push_back(commands); };
    std::vector<SavedCommand> sent;
    panel.OnSend = [&](const SavedCommand& c) {
        sent.push_back(c);
        return true;
    };
    SavedCommand status;
    status.Label = "Status";
    status.Text = "AT";
    panel.SetCommands({status});
    EXPECT_TRUE(told.empty()) << "set from outside";

    WithModal<QDialog>([&] { panel.Edit(std::nullopt); },
                       [](QDialog& dialog) {
                           const auto fields = dialog.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
                           ASSERT_EQ(fields.size(), 2);
                           EXPECT_TRUE(fields[1]->text().isEmpty());
                           EXPECT_EQ(fields[1]->placeholderText(), "this tab's port");
                           EXPECT_TRUE(fields[1]->toolTip().contains("empty: the port of the tab"));
                           fields[0]->setText("Reset B");
                           dialog.findChild<QPlainTextEdit*>()->setPlainText("ATZ");
                           fields[1]->setText(" ttyUSB1 ");
                           dialog.accept();
                       });
    ASSERT_EQ(panel.Commands().size(), 2u);
    EXPECT_EQ(panel.Commands()[1].Port, "ttyUSB1");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back(), panel.Commands());
    QPushButton* button = CommandButton(panel, "F2");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromUtf8("F2  Reset B\n\u2192 ttyUSB1"));
    EXPECT_TRUE(button->toolTip().contains("Goes to ttyUSB1"));
    EXPECT_EQ(CommandButton(panel, "F1")->text(), "F1  Status") << "no port, no arrow";
    panel.Trigger(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Port, "ttyUSB1");

    // Moved up by its menu, then its port taken away: the tab it is sent from again.
    WithModal<QMenu>(
        [&] {
            emit button->customContextMenuRequested({2, 2});
        },
        [](QMenu& menu) {
            for (QAction* a : menu.actions()) {
                if (a->text() == "Move up") {
                    a->trigger();
                }
            }
        });
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told.back().at(0).Label, "Reset B");
    WithModal<QDialog>([&] { panel.Edit(0); },
                       [](QDialog& dialog) {
                           QLineEdit* port =
                               dialog.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly).at(1);
                           EXPECT_EQ(port->text(), "ttyUSB1");
                           port->clear();
                           dialog.accept();
                       });
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told.back().at(0).Port, "");
    EXPECT_EQ(CommandButton(panel, "F1")->text(), "F1  Reset B");

    WithModal<QMenu>(
        [&] {
            emit CommandButton(panel, "F2")->customContextMenuRequested({2, 2});
        },
        [](QMenu& menu) {
            for (QAction* a : menu.actions()) {
                if (a->text() == "Remove") {
                    a->trigger();
                }
            }
        });
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told.back().size(), 1u);

    const QString file = QString::fromStdString(::testing::TempDir() + "lintrel-port-commands.lcmd");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("lintrel-commands 1\nlabel=Poll\nport=ttyACM0\ntext=P\n");
    }
    panel.AskFile = [&](QWidget*, bool) { return file; };
    panel.Import();
    ASSERT_EQ(told.size(), 5u);
    EXPECT_EQ(told.back().at(1).Port, "ttyACM0");
    QFile::remove(file);
}

TEST(Send, BreakHoldsTheLineForTheChosenTime) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    // The layer keeps ownership of the port. The test holds the layer through its shared pointer,
    // so this reference stays valid for the whole test.
    serial::sim::SimPort& port = layer->AddPort("COM1");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    // No port is open yet, so the click may only leave a message.
    f.BreakClick();
    EXPECT_EQ(f.PortStatus->Message(), "Open the port to send a break");
    f.ComPort->setEditText("COM1");
    rig.Click(f.OpenPort);
    f.SendBar->SetBreakMs(500);
    f.SendBar->BreakButton->click();
    // One break is recorded as two entries, on and then off, each with its time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.Breaks().size() == 2; }, kPatienceMs));
    EXPECT_TRUE(port.Breaks()[0].On);
    // Only the lower bound is checked, as a timer may fire late on a busy machine but must not
    // fire early.
    EXPECT_GE(port.Breaks()[1].At - port.Breaks()[0].At, 500ms);
    EXPECT_EQ(f.PortStatus->Message(), "Break: 500 ms");
}

TEST(Send, OnAClosedPortEachWayOfSendingSaysToOpenIt) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.CommandsPanel->SetCommands({{"Status", "AT", TxForm::Text, LineEnding::Cr, 0, {}}});
    f.SendBar->KeysToDevice->setChecked(true);
    f.SendBar->EnterSends->setChecked(true);
    f.TxMemo->setPlainText("AT");
    const QString text = "Open the port to send the text";
    const struct {
        const char* what;
        std::function<void()> act;
        QString says;
    } ways[] = {
        {"Tx", [&] { f.TxButton->click(); }, text},
        {"Enter", [&] { QTest::keyClick(f.TxMemo, Qt::Key_Return); }, text},
        {"Ctrl+Enter", [&] { QTest::keyClick(f.TxMemo, Qt::Key_Return, Qt::ControlModifier); }, text},
        {"a command", [&] { f.CommandsPanel->Trigger(0); }, "Open the port to send commands"},
        {"a key", [&] { QTest::keyClick(f.RxMemo, Qt::Key_A); }, "Open the port: keys go to the device"},
        {"Break", [&] { f.SendBar->BreakButton->click(); }, "Open the port to send a break"},
    };
    for (const auto& way : ways) {
        f.PortStatus->ClearMessage();
        way.act();
        EXPECT_EQ(f.PortStatus->Message(), way.says) << way.what;
    }
    EXPECT_EQ(f.TxMemo->toPlainText(), "AT") << "kept for when the port is open";
    EXPECT_TRUE(rig.Boxes.empty());
}

// Commands join those there are up to the panel's bound; a file that would
// pass it is refused with a word, changing nothing.
TEST(Send, ImportedCommandsAreBoundedAndTooManyAreRefusedWithAWord) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.SetCommandsShown(true);
    const QString file = QString::fromStdString(::testing::TempDir() + "lintrel-many-commands.lcmd");
    f.CommandsPanel->AskFile = [&](QWidget*, bool) { return file; };
    const auto write = [&](std::size_t count) {
        std::vector<SavedCommand> commands;
        for (std::size_t i = 0; i < count; ++i) {
            SavedCommand c;
            c.Label = "Poll " + std::to_string(i);
            c.Text = "AT+P" + std::to_string(i);
            c.Ending = LineEnding::Cr;
            commands.push_back(c);
        }
        const std::string text = CommandsToFile(commands);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.data(), static_cast<qint64>(text.size()));
    };

    constexpr std::size_t kMany = 1000;
    write(kMany);
    f.CommandsPanel->Import();
    ASSERT_EQ(f.CommandsPanel->Commands().size(), kMany);
    EXPECT_EQ(f.CommandsPanel->Commands()[kMany - 1].Label, "Poll 999");

    write(kMostCommands - kMany + 1);
    f.CommandsPanel->Import();
    EXPECT_EQ(f.PortStatus->Message(),
              QString("Cannot import %1: its 1001 commands and the 1000 there are make more than the 2000 "
                      "the panel holds")
                  .arg(file));
    EXPECT_EQ(f.CommandsPanel->Commands().size(), kMany) << "nothing of it joins";
    write(kMostCommands - kMany);
    f.CommandsPanel->Import();
    EXPECT_EQ(f.CommandsPanel->Commands().size(), kMostCommands) << "up to the bound";
    QFile::remove(file);
}

TEST(Send, TheWindowKeepsItsSettingsBetweenRuns) {
    const QString file = QString::fromStdString(::testing::TempDir() + "lintrel-kept-" +
                                                std::to_string(QCoreApplication::applicationPid()) + ".ini");
    QFile::remove(file);
    {
        WindowRig rig({}, serial::NativeDeviceLayer(), "/opt/lintrel", file);
        TForm1& f = *rig.Form;
        EXPECT_EQ(f.BaudRate->currentText(), "9600") << "the first start is the designed one";
        f.ComPort->setEditText("ttyUSB3");
        f.BaudRate->setEditText("115200 8N1 RTS/CTS");
        f.ShowRxHex->setChecked(true);
        f.SendBar->SetForm(TxForm::Hex);
        f.SendBar->SetEnding(LineEnding::CrLf);
        f.SendBar->EnterSends->setChecked(true);
        f.SendBar->SetKeys({LineEnding::Lf, true});
        f.SendBar->SetBreakMs(1000);
        f.CommandsPanel->SetCommands({{"Reset\x01", "\\x01\\r", TxForm::Escapes, LineEnding::None, 50, {}}});
        f.Transmitter().History.Add("01 02");
        f.Transmitter().History.Add("A\xE9\r\nB");
        f.SetCommandsShown(true);
        f.ViewBar->SetOptions({true, true, false});
        f.ViewBar->LineTimes->setChecked(true);
        f.SetAutoSaveRaw(true);
    }
    {
        WindowRig rig({}, serial::NativeDeviceLayer(), "/opt/lintrel", file);
        TForm1& f = *rig.Form;
        EXPECT_EQ(f.ComPort->currentText(), "ttyUSB3");
        EXPECT_EQ(f.BaudRate->currentText(), "115200 8N1 RTS/CTS");
        EXPECT_TRUE(f.ShowRxHex->isChecked());
        EXPECT_FALSE(f.RxClock->isChecked());
        EXPECT_EQ(f.ViewBar->Options(), (ViewOptions{true, true, false}));
        EXPECT_TRUE(f.ViewBar->LineTimesOn());
        EXPECT_TRUE(f.AutoSaveRaw());
        EXPECT_EQ(f.SendBar->Form(), TxForm::Hex);
        EXPECT_EQ(f.SendBar->Ending(), LineEnding::CrLf);
        EXPECT_TRUE(f.SendBar->EnterSendsOn());
        EXPECT_EQ(f.SendBar->Keys().Enter, LineEnding::Lf);
        EXPECT_TRUE(f.SendBar->Keys().BackspaceIsDelete);
        EXPECT_EQ(f.SendBar->BreakMs(), 1000u);
        ASSERT_EQ(f.CommandsPanel->Commands().size(), 1u);
        EXPECT_EQ(f.CommandsPanel->Commands()[0].Label, "Reset\x01");
        EXPECT_EQ(f.CommandsPanel->Commands()[0].RepeatMs, 50u);
        EXPECT_EQ(f.Transmitter().History.Entries(), (std::vector<std::string>{"01 02", "A\xE9\r\nB"}));
        EXPECT_TRUE(f.CommandsPanel->isVisible());
    }
    QFile::remove(file);
}

// A file the window cannot use is never written over: one from a newer version
// is left as it is, a damaged one is set aside beside the new. Each is said in one line.
TEST(Send, AKeptFileTheWindowCannotUseIsNeverWrittenOver) {
    QTemporaryDir folder;
    const QString file = folder.filePath("lintrel.ini");
    // The program's lines on standard error, without what Qt says there.
    const auto said = [] {
        std::string lines;
        std::istringstream all(::testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(all, line);) {
            if (line.starts_with("lintrel:")) {
                lines += line + '\n';
            }
        }
        return lines;
    };
    const std::string large = "[General]\nversion=1\nport=COM9\nline=" + std::string(17 << 20, '9') + "\n";
    struct Case {
        std::string what, text;
        QString aside;    // where the file is set aside; empty: it is left as it is, and nothing is kept
        std::string said; // in the one line on standard error
    };
    const Case cases[] = {
        {"random bytes", "\xFF\xFE garbage [[[ =\n\x01\x80", "lintrel.ini.bad", "has no version"},
        {"a bad value", "[General]\nversion=1\nport=COM9\n[send]\nform=bogus\n", "lintrel.ini.bad2",
         "send/form has an unknown value"},
        {"too large to be settings", large, "lintrel.ini.bad3", "larger than 16 MB"},
        {"a plot place that is none", "[General]\nversion=1\nport=COM9\n[plot]\nplace=@Rect(10 10 0 300)\n",
         "lintrel.ini.bad4", "plot/place is not a place"},
        {"a newer version's", "[General]\nversion=99\nport=COM9\nfuture=1\n", {}, "newer version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.text.data(), static_cast<qint64>(c.text.size()));
        }
        ::testing::internal::CaptureStderr();
        {
            WindowRig rig({}, serial::NativeDeviceLayer(), "/opt/lintrel", file);
            EXPECT_EQ(rig.Form->ComPort->currentText(), "None") << "started as the first time";
            EXPECT_EQ(rig.Form->SendBar->Form(), TxForm::Text);
            rig.Form->ComPort->setEditText("ttyACM0");
        }
        const std::string line = said();
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_NE(line.find(c.said), std::string::npos) << line;
        if (c.aside.isEmpty()) {
            EXPECT_TRUE(ReadFile(file) == c.text) << "left as it was";
            continue;
        }
        EXPECT_NE(line.find("kept as " + folder.filePath(c.aside).toStdString()), std::string::npos) << line;
        EXPECT_TRUE(ReadFile(folder.filePath(c.aside)) == c.text) << "set aside whole";
        WindowRig again({}, serial::NativeDeviceLayer(), "/opt/lintrel", file);
        EXPECT_EQ(again.Form->ComPort->currentText(), "ttyACM0") << "this run's settings were kept";
    }
    EXPECT_TRUE(ReadFile(folder.filePath("lintrel.ini.bad")) == cases[0].text) << "not replaced by the next";

    // A file that cannot be read (here a folder, which even root cannot read
    // as a file) is said, and nothing pretends to keep the settings.
    QFile::remove(file);
    ASSERT_TRUE(QDir(folder.path()).mkdir("lintrel.ini"));
    ::testing::internal::CaptureStderr();
    { WindowRig rig({}, serial::NativeDeviceLayer(), "/opt/lintrel", file); }
    std::string line = said();
    EXPECT_NE(line.find("cannot be read (it is a folder)"), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(QFileInfo(file).isDir());

    // A file that cannot be written at exit says so.
    const QString unwritable = folder.filePath("lintrel.ini.bad/lintrel.ini"); // under a file
    ::testing::internal::CaptureStderr();
    { WindowRig rig({}, serial::NativeDeviceLayer(), "/opt/lintrel", unwritable); }
    line = said();
    EXPECT_NE(line.find("cannot be kept in " + unwritable.toStdString()), std::string::npos) << line;
}

} // namespace
} // namespace lintrel::test
