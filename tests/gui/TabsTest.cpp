// SPDX-License-Identifier: GPL-3.0-or-later
// Several terminals in one window: tabs, panes, the ports they hold, what
// is kept of them, and the timeline of them all.
#include "../support/ScriptedFile.h"
#include "WindowRig.h"
#include "serial/sim/SimDevice.h"
#include "terminal/window/PortOptions.h"
#include "terminal/window/TerminalWindow.h"

#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabBar>

namespace lintrel::test {
namespace {

using namespace std::chrono_literals;

struct TabsRig {
    explicit TabsRig(QString settingsFile = {})
        : rig({}, layer, QStringLiteral("/opt/lintrel"), std::move(settingsFile), false) {
        for (const char* name : {"COM4", "COM5", "COM6"}) {
            layer->AddPort(name);
            rig.Ports->List.push_back(PortInfo{name, ""});
        }
        Window = std::make_unique<TTerminalWindow>(rig.Services);
        Window->show();
    }
    TForm1& Tab(std::size_t i) { return *Window->Terminals().at(i); }

    std::shared_ptr<serial::sim::SimDeviceLayer> layer = std::make_shared<serial::sim::SimDeviceLayer>();
    WindowRig rig;
    std::unique_ptr<TTerminalWindow> Window;
};

TEST(Tabs, ATabIsOpenedSplitAndClosedAndAPortAnotherTabHoldsIsRefusedNamingIt) {
    TabsRig t;
    TTerminalWindow& w = *t.Window;
    ASSERT_EQ(w.Terminals().size(), 1u);
    EXPECT_FALSE(w.Panes().front()->tabBar()->isVisible()) << "one terminal looks as it always did";
    t.Tab(0).ComPort->setEditText("COM4");
    t.Tab(0).OpenPort->click();
    ASSERT_TRUE(t.Tab(0).PortIsOpen);

    w.NewTabAction->trigger();
    ASSERT_EQ(w.Terminals().size(), 2u);
    EXPECT_EQ(t.Tab(1).ComPort->currentText(), "COM5") << "a new tab proposes a port no tab holds";
    EXPECT_TRUE(w.Panes().front()->tabBar()->isVisible());
    EXPECT_EQ(w.Panes().front()->tabText(0), "COM4 (open)");
    EXPECT_EQ(w.Panes().front()->tabText(1), "COM5 (closed)");

    t.Tab(1).ComPort->setEditText("COM4");
    t.Tab(1).OpenPort->click();
    EXPECT_FALSE(t.Tab(1).PortIsOpen);
    ASSERT_FALSE(t.rig.Boxes.empty());
    EXPECT_TRUE(t.rig.Boxes.back().Text.contains("COM4 is already open in tab 1 (COM4 (open))"))
        << t.rig.Boxes.back().Text.toStdString();
    EXPECT_EQ(t.layer->Port("COM4").Opens(), 1);

    // Split: the current tab moves to a pane of its own beside the first.
    w.SplitRightAction->trigger();
    ASSERT_EQ(w.Panes().size(), 2u);
    EXPECT_EQ(w.PaneOf(&t.Tab(1)), w.Panes()[1]);
    EXPECT_TRUE(w.Layout().starts_with("row(")) << w.Layout();
    // A pane's only tab split again gets a new terminal under it.
    w.SplitDownAction->trigger();
    const std::size_t made = w.Terminals().size();
    EXPECT_TRUE(made == 3 || w.Panes().size() == 2) << "made, or refused for want of room";

    // Closing a tab closes its port, and a pane left empty goes.
    TForm1* first = &t.Tab(0);
    ASSERT_TRUE(w.CloseTab(first));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(t.layer->Port("COM4").IsOpen());
    ASSERT_EQ(w.Terminals().size(), made - 1);
    for (TPane* pane : w.Panes()) {
        EXPECT_GT(pane->count(), 0);
    }
    t.Tab(0).ComPort->setEditText("COM4");
    t.Tab(0).OpenPort->click();
    EXPECT_TRUE(t.Tab(0).PortIsOpen) << "the port the closed tab held is free again";
    while (w.Terminals().size() > 1) {
        ASSERT_TRUE(w.CloseTab(w.Terminals().back()));
    }
    EXPECT_FALSE(w.CloseTab(w.Terminals().front())) << "the window keeps one terminal";
}

TEST(Tabs, TheTabsTheirPortsSettingsAndSplitComeBackAtTheNextStart) {
    QTemporaryDir dir;
    const QString file = dir.filePath("lintrel.ini");
    std::string layout;
    {
        TabsRig t(file);
        TTerminalWindow& w = *t.Window;
        t.Tab(0).ComPort->setEditText("COM4");
        w.NewTerminal();
        t.Tab(1).ComPort->setEditText("COM6");
        t.Tab(1).BaudRate->setEditText("115200 7E1");
        t.Tab(1).ShowRxHex->setChecked(true);
        w.NewTerminal();
        w.Split(Qt::Horizontal); // the third moves beside the first two
        w.ShowTimeline();
        TPane* pane = w.PaneOf(w.TimelineView());
        pane->tabBar()->moveTab(pane->indexOf(w.TimelineView()), 0); // before the tab in front
        pane->setCurrentIndex(1);
        layout = w.Layout();
    }
    TabsRig t(file);
    TTerminalWindow& w = *t.Window;
    ASSERT_EQ(w.Terminals().size(), 3u);
    // The same tree; the shares follow the window's size as restored.
    const auto tree = [](std::string text) {
        return QString::fromStdString(text).remove(QRegularExpression("\\d+:")).toStdString();
    };
    EXPECT_EQ(tree(w.Layout()), tree(layout));
    EXPECT_EQ(t.Tab(0).ComPort->currentText(), "COM4");
    EXPECT_EQ(t.Tab(1).ComPort->currentText(), "COM6");
    EXPECT_EQ(t.Tab(1).BaudRate->currentText(), "115200 7E1");
    EXPECT_TRUE(t.Tab(1).ShowRxHex->isChecked());
    EXPECT_FALSE(t.Tab(0).ShowRxHex->isChecked());
    EXPECT_NE(w.TimelineView(), nullptr);
}

TEST(Tabs, ASettingsFileOfOneTerminalOrAWrongLayoutStartsOneTerminalPerTabKept) {
    QTemporaryDir dir;
    const QString file = dir.filePath("lintrel.ini");
    {
        WindowRig one({}, serial::NativeDeviceLayer(), QStringLiteral("/opt/lintrel"), file);
        one.Form->ComPort->setEditText("ttyUSB3");
    } // written as earlier versions wrote it
    {
        TabsRig t(file);
        ASSERT_EQ(t.Window->Terminals().size(), 1u);
        EXPECT_EQ(t.Tab(0).ComPort->currentText(), "ttyUSB3");
        t.Window->NewTerminal();
    }
    QSettings(file, QSettings::IniFormat).setValue("tabs/layout", "row(1:[0,0]|1:[1])");
    TabsRig t(file);
    EXPECT_EQ(t.Window->Terminals().size(), 2u) << "every tab kept, in one pane";
    EXPECT_EQ(t.Window->Panes().size(), 1u);
}

TEST(Tabs, LayoutTextReadsBackAndRefusesWhatIsNoTree) {
    for (const auto& [text, tabs] : {std::pair<std::string, int>{"[0]", 1},
                                     {"[0,1@1]", 2},
                                     {"row(50:[0]|50:[1,T])", 2},
                                     {"col(2:row(1:[0]|1:[2])|1:[1,T@1])", 3}}) {
        const auto tree = ParseLayout(text, tabs);
        ASSERT_TRUE(tree) << text;
        EXPECT_EQ(LayoutText(*tree), text);
    }
    EXPECT_EQ(LayoutText(*ParseLayout("[0]", 3)), "[0,1,2]") << "tabs left out join the first pane";
    for (const char* wrong :
         {"", "[]", "[0,0]", "[3]", "[0@2]", "row(1:[0])", "row(0:[0]|1:[1])", "[0]x", "row(1:[0]|1:[1]",
          "col(1:col(1:col(1:col(1:col(1:col(1:col(1:col(1:col(1:col(1:"
          "col(1:col(1:col(1:[0]|1:[1])|1:[2])))))))))))))"}) {
        EXPECT_FALSE(ParseLayout(wrong, 3)) << wrong;
    }
}

TEST(Tabs, TheTimelineInterleavesTheTabsLinesByReadTimeAndSavesEachWithItsTimeAndPort) {
    TabsRig t;
    TTerminalWindow& w = *t.Window;
    t.Tab(0).ComPort->setEditText("COM4");
    t.Tab(0).OpenPort->click();
    TForm1& second = *w.NewTerminal();
    second.OpenPort->click(); // COM5
    ASSERT_TRUE(second.PortIsOpen);
    w.ShowTimeline();
    ASSERT_NE(w.TimelineModel(), nullptr);

    const auto t0 = std::chrono::system_clock::now();
    Deliver(t.Tab(0), "boot: start", t0);
    Deliver(second, "modem: AT\r\n", t0 + 5ms);
    Deliver(t.Tab(0), "ed\r\n", t0 + 10ms); // the first line began first, and ends last
    Deliver(second, "modem: OK\r\n", t0 + 20ms);
    const Timeline& line = *w.TimelineModel();
    ASSERT_EQ(line.Size(), 3u);
    EXPECT_EQ(line.LineText(0), "boot: started");
    EXPECT_EQ(line.LineSourceName(0), "COM4");
    EXPECT_EQ(line.LineText(1), "modem: AT");
    EXPECT_EQ(line.LineSourceName(1), "COM5");
    EXPECT_EQ(line.LineSourceName(2), "COM5");

    QTemporaryDir dir;
    const QString saved = dir.filePath("both.txt");
    w.TimelineView()->AskSaveFileName = [&](QWidget*, const QString&) { return saved; };
    w.TimelineView()->Save();
    const std::string text = ReadFile(saved);
    const auto boot = text.find("COM4  boot: started\r\n");
    const auto at = text.find("COM5  modem: AT\r\n");
    ASSERT_NE(boot, std::string::npos) << text;
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(boot, at);

    // What the user pointed at stays on its line when an earlier line of another port comes in.
    TTimelineView& view = *w.TimelineView();
    view.SelectLines(2, 2);
    Deliver(second, "modem: RING\r\n", t0 + 15ms); // read before line 2, handed over after it
    ASSERT_EQ(line.Size(), 4u);
    ASSERT_TRUE(view.Selection());
    EXPECT_EQ(line.LineText(3), "modem: OK");
    EXPECT_EQ(view.Selection()->first, 3u) << "the selection follows its line";
    // A port unticked, then its tab closed: its lines are shown again, as there is no box left for them.
    view.SetSourceShown(line.LineSource(0), false);
    ASSERT_LT(view.RowCount(), line.Size());

    // Sent from the timeline: to the port chosen there.
    ASSERT_TRUE(w.TimelineView()->OnSend(line.LineSource(1), "ATI\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.layer->Port("COM5").Written() == "ATI\r"; }, kPatienceMs));
    EXPECT_EQ(t.layer->Port("COM4").Written(), "");
    ASSERT_TRUE(w.CloseTab(&t.Tab(0)));
    EXPECT_EQ(view.RowCount(), line.Size());
}

TEST(Tabs, ATabOutOfSightIsMarkedWhenDataComesAndCommandsAreTheWindowsAndGoToTheirPort) {
    TabsRig t;
    TTerminalWindow& w = *t.Window;
    t.Tab(0).ComPort->setEditText("COM4");
    t.Tab(0).OpenPort->click();
    TForm1& second = *w.NewTerminal();
    second.OpenPort->click(); // COM5, in front
    TPane& pane = *w.Panes().front();
    Deliver(t.Tab(0), "hidden\r\n");
    EXPECT_TRUE(pane.tabText(0).startsWith(QStringLiteral("\u25CF "))) << pane.tabText(0).toStdString();
    Deliver(second, "seen\r\n");
    EXPECT_EQ(pane.tabText(1), "COM5 (open)");
    pane.setCurrentIndex(0);
    EXPECT_EQ(pane.tabText(0), "COM4 (open)") << "seen once in front";

    // A command repeating in one tab goes on when another tab's edit changes the list.
    SavedCommand poll{"poll", "?", TxForm::Text, LineEnding::None, 50, ""};
    second.CommandsPanel->SetCommands({poll});
    second.CommandsPanel->Trigger(0);
    ASSERT_TRUE(second.CommandsPanel->Running(0));
    SavedCommand toModem{"AT", "AT", TxForm::Text, LineEnding::Cr, 0, "COM5"};
    SavedCommand here{"ls", "ls", TxForm::Text, LineEnding::Cr, 0, ""};
    t.Tab(0).CommandsPanel->SetCommands({toModem, here, poll});
    t.Tab(0).CommandsPanel->OnChanged(t.Tab(0).CommandsPanel->Commands()); // as an edit by the user says it
    EXPECT_EQ(second.CommandsPanel->Commands().size(), 3u) << "one list in every tab";
    EXPECT_TRUE(second.CommandsPanel->Running(2)) << "its repeat survives the edit";
    second.CommandsPanel->StopAll();
    t.Tab(0).CommandsPanel->Trigger(0);
    t.Tab(0).CommandsPanel->Trigger(1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return t.layer->Port("COM5").Written().ends_with("AT\r"); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.layer->Port("COM4").Written() == "ls\r"; }, kPatienceMs));
}

// Answers the next box the window shows by its button that reads `text`; true once answered.
std::shared_ptr<bool> Answer(const QString& text) {
    auto answered = std::make_shared<bool>(false);
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text, answered] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) {
                continue;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == text) {
                    poll->deleteLater();
                    *answered = true;
                    button->click();
                    return;
                }
            }
        }
    });
    poll->start(10);
    QTimer::singleShot(kPatienceMs, poll, &QObject::deleteLater); // never left to answer a later test's box
    return answered;
}

TEST(Tabs, ATabWithAutoSaveWritingAsksFirstAndClosesOnceTheDiskHasItUnlessKeptOpen) {
    TabsRig t;
    TTerminalWindow& w = *t.Window;
    auto script = std::make_shared<Script>();
    script->stalled = true;
    t.rig.OpenLogFile = [script](const std::filesystem::path&, OpenMode, std::string&, bool&) {
        return std::make_unique<ScriptedFile>(script);
    };
    TForm1* saving = w.NewTerminal();
    saving->AutoSave->click();
    ASSERT_TRUE(saving->AutoSave->isChecked());
    Deliver(*saving, std::string(50000, 'x'));

    Answer("Cancel");
    EXPECT_FALSE(w.CloseTab(saving)) << "called off";
    EXPECT_EQ(w.Terminals().size(), 2u);
    EXPECT_TRUE(saving->AutoSave->isChecked()) << "Auto Save goes on";

    // Kept open while the disk is slow: it stays when the disk has the log.
    Answer("Close");
    EXPECT_FALSE(w.CloseTab(saving)) << "the disk has not taken the log yet";
    const auto kept = Answer("Keep the window open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return *kept; }, kPatienceMs)) << "the wait for the disk is shown";
    script->Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->Locked([&] { return script->closed; }); }, kPatienceMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Terminals().size(), 2u) << "kept open, it stays when the disk is done";

    // Asked again with Auto Save writing once more: closed once the disk has it.
    script->Locked([&] {
        script->stalled = true;
        script->closed = false;
    });
    saving->AutoSave->click();
    Deliver(*saving, std::string(50000, 'y'));
    Answer("Close");
    EXPECT_FALSE(w.CloseTab(saving)) << "the disk has not taken the log yet";
    ASSERT_EQ(w.Terminals().size(), 2u);
    script->Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Terminals().size() == 1u; }, kPatienceMs))
        << "closed once the disk has it";
    EXPECT_EQ(script->Locked([&] { return script->data.size(); }), 100000u);
    EXPECT_EQ(w.Current(), w.Terminals().front()) << "the tab left takes the menus";
}

TEST(Tabs, ATabDroppedOnAPaneJoinsItOrSplitsItAtItsEdgeAndOnlyTheWindowsOwnTabsAreTaken) {
    TabsRig t;
    TTerminalWindow& w = *t.Window;
    TForm1* first = &t.Tab(0);
    w.NewTerminal();
    TForm1* third = w.NewTerminal();
    const auto drop = [&](QWidget* page, TPane* onto, QPoint at, quintptr id = 0) {
        QMimeData mime;
        mime.setData("application/x-lintrel-tab",
                     QByteArray::number(id != 0 ? id : reinterpret_cast<quintptr>(page)));
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(onto, &enter);
        QDropEvent event(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(onto, &event);
        w.DoDrop(); // as the drag's end does
    };
    TPane* left = w.Panes().front();
    drop(third, left, QPoint(left->width() - 5, left->height() / 2));
    ASSERT_EQ(w.Panes().size(), 2u) << "the right quarter splits";
    TPane* right = w.PaneOf(third);
    EXPECT_EQ(right, w.Panes()[1]);
    drop(first, right, QPoint(right->width() / 2, right->height() / 2));
    EXPECT_EQ(w.PaneOf(first), right) << "the middle joins";
    drop(third, left, QPoint(10, 10), 0x1234);
    EXPECT_EQ(w.PaneOf(third), right) << "a number that is no tab of the window is not followed";
    // Every tab dragged out of a pane: the pane goes.
    drop(first, left, QPoint(10, 10));
    drop(third, left, QPoint(10, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.Panes().size(), 1u);
    EXPECT_EQ(w.Terminals().size(), 3u);
}
} // namespace
} // namespace lintrel::test

namespace lintrel::test {
namespace {

TEST(Tabs, EachPortOnTheCommandLineTakesTheLineWrittenAfterItAndTheTabThatShowsIt) {
    const auto given = PortOptions({"--baud", "57600", "--port", "ttyUSB0", "--port=ttyACM0", "--port",
                                    "ttyS1", "--baud=115200 7E1", "--log", "s1.txt", "--open"});
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(given[0].Port, "ttyUSB0");
    EXPECT_EQ(given[0].Baud, "57600") << "a line before the first port is the first port's";
    EXPECT_EQ(given[1].Port, "ttyACM0");
    EXPECT_FALSE(given[1].Baud);
    EXPECT_EQ(given[2].Baud, "115200 7E1");
    EXPECT_EQ(given[2].Log, "s1.txt");
    EXPECT_TRUE(PortOptions({"--fresh"}).empty());

    // Kept tabs: [ttyS1, ttyUSB0, ttyS9]. ttyUSB0 and ttyS1 stay where they are; ttyACM0
    // takes the tab no option names; a fourth port gets a new tab.
    std::vector<PortOption> four = given;
    four.push_back(PortOption{"ttyUSB7", {}, {}});
    EXPECT_EQ(PlacePorts(four, {"ttyS1", "/dev/ttyUSB0", "ttyS9"}), (std::vector<int>{1, 2, 0, -1}));
    EXPECT_EQ(PlacePorts({PortOption{"ttyUSB3", {}, {}}}, {"COM1"}), (std::vector<int>{0}))
        << "one port fills the one tab, as it always did";
}

TEST(Tabs, APortIsNamedByItsDeviceOrItsShortName) {
    for (const auto& [name, shortName] : {std::pair<std::string, std::string>{"/dev/ttyUSB0", "ttyUSB0"},
                                          {"/dev/pts/3", "pts/3"},
                                          {"/dev/serial/by-id/usb-Board_12-if00", "usb-Board_12-if00"},
                                          {"/tmp/lab/port1", "port1"},
                                          {"ttyACM0", "ttyACM0"},
                                          {"rfc2217://lab:2000", "rfc2217://lab:2000"}}) {
        EXPECT_EQ(ShortPortName(name), shortName) << name;
        EXPECT_TRUE(NamesPort(shortName, name)) << name;
        EXPECT_TRUE(NamesPort(name, name)) << name;
    }
    EXPECT_FALSE(NamesPort("port2", "/tmp/lab/port1"));
    EXPECT_FALSE(NamesPort("", "/tmp/lab/port1"));
}

} // namespace
} // namespace lintrel::test
