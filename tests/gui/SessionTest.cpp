// SPDX-License-Identifier: GPL-3.0-or-later
// The window as engineers keep it open all day: a lost port waited for and
// reconnected, Auto Save, the line written in the baud box, the line's state.
#include "../support/ScriptedFile.h"
#include "../support/ScriptedServer.h"
#include "WindowRig.h"
#include "serial/sim/SimDevice.h"
#include "terminal/window/LineState.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lintrel::test {
namespace {

using namespace std::chrono_literals;
using serial::sim::Op;

TEST(Session, CloseEndsTheWaitAndAnotherPortOpensAsAlways) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    layer->AddPort("COM4");
    layer->AddPort("COM5");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    f.ComPort->setEditText("COM4");
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    layer->Port("COM4").Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.WaitingForPort(); }, kPatienceMs));
    EXPECT_EQ(layer->Port("COM4").Calls().back(), "Close") << "the lost device is let go";

    rig.Click(f.OpenPort); // Close: the wait ends
    EXPECT_FALSE(f.WaitingForPort());
    EXPECT_EQ(f.OpenPort->text(), "Open");
    EXPECT_TRUE(f.PortStatus->Message().isEmpty());
    layer->AddPort("COM4"); // back, but nobody waits for it any more
    QTest::qWait(700);
    EXPECT_FALSE(f.Comm1().IsOpen());

    f.ComPort->setEditText("COM5");
    rig.Click(f.OpenPort);
    EXPECT_TRUE(f.Comm1().IsOpen());
    EXPECT_EQ(f.Comm1().CommName(), "COM5");
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Session, AReconnectedSimulatedPortCarriesOnWithOneHangupAndNoStaleNotice) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    int hangups = 0;
    auto window = f.Comm1().OnRequestHangup;
    f.Comm1().OnRequestHangup = [&](serial::TComm* sender) {
        ++hangups;
        window(sender);
    };
    f.ComPort->setEditText("COM4");
    rig.Click(f.OpenPort);
    auto& before = layer->Port("COM4");
    before.SetWritesPend(true); // both directions busy when it goes
    f.TxMemo->setPlainText("pending");
    rig.Click(f.TxButton);
    ASSERT_TRUE(before.WaitForPendingWrite(kPatience));
    before.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.WaitingForPort(); }, kPatienceMs));

    auto& after = layer->AddPort("COM4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Comm1().IsOpen(); }, kPatienceMs));
    after.Arrive("fresh data");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log() == "fresh data"; }, kPatienceMs));
    QTest::qWait(100);
    EXPECT_EQ(hangups, 1);
    EXPECT_TRUE(f.Comm1().IsOpen()) << "nothing from the lost opening touched the new one";
    EXPECT_EQ(after.State().BaudRate, 9600u);
}

TEST(Session, AReconnectWaitsForTheAdapterThatWasLostNotForItsName) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    layer->AddPort("COM4");
    const PortInfo lost{"COM4", "FTDI FT232R", "USB 0403:6001 serial A50285BI"};
    WindowRig rig({lost}, layer);
    TForm1& f = *rig.Form;
    f.ComPort->setEditText("COM4");
    rig.Click(f.OpenPort);
    layer->Port("COM4").Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.WaitingForPort(); }, kPatienceMs));

    // Another adapter gets the name first.
    rig.Ports->List = {{"COM4", "QinHeng CH340", "USB 1a86:7523"}};
    layer->AddPort("COM4");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.PortStatus->Message().contains("Another device"); }, kPatienceMs));
    EXPECT_EQ(f.PortStatus->Message(),
              "Port lost: waiting for COM4 to come back. Another device now holds the "
              "name (USB 1a86:7523); it is not the one that was lost.");
    QTest::qWait(1200); // two attempts and more
    EXPECT_FALSE(f.Comm1().IsOpen()) << "the stranger is left alone";
    EXPECT_TRUE(f.WaitingForPort());

    rig.Ports->List = {lost}; // the lost one is back
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Comm1().IsOpen(); }, kPatienceMs));
    EXPECT_TRUE(f.PortStatus->Message().startsWith("Reconnected at"));
}

TEST(Session, ACloseThatHadToLeaveAnOperationToTheDriverSaysSo) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    auto& port = layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    f.ComPort->setEditText("COM4");
    rig.Click(f.OpenPort);
    port.SetWritesPend(true);
    port.HoldOperations(); // the driver ignores every cancel
    f.TxMemo->setPlainText("never taken");
    rig.Click(f.TxButton);
    ASSERT_TRUE(port.WaitForPendingWrite(kPatience));
    rig.Click(f.OpenPort);
    EXPECT_EQ(f.OpenPort->text(), "Open") << "closed all the same";
    EXPECT_TRUE(f.PortStatus->Message().startsWith("COM4: the driver did not give up"))
        << f.PortStatus->Message().toStdString();
    port.LetGo();
    ASSERT_TRUE(serial::WaitForBackgroundCloses(30s));
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Session, AFailedOpeningSaysWhichPortAndWhyUnderTheButtons) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    serial::sim::SimPort& port = layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    struct Case {
        const char* port;
        std::function<void()> arrange;
        const char* box;
        const char* status;
    };
    const Case cases[] = {
        {"COM4", [&] { layer->Layer().FailNext(Op::OpenDevice, serial::kErrorAccessDenied); },
         "Error opening serial port.", "COM4 refused access."},
        {"COM4", [&] { layer->Layer().FailNext(Op::OpenDevice, serial::kErrorSharingViolation); },
         "Error opening serial port.", "COM4 is in use by another program."},
        {"COM9", [] {}, "Error opening serial port.", "Not found: COM9 is no port on this machine."},
        {"COM4", [&] { port.FailNext(Op::IsCommHandle, 1); }, "File handle is not a comm handle ",
         "Not a serial port: COM4."},
        {"COM4", [&] { port.FailNext(Op::SetCommState, serial::kErrorInvalidParameter); },
         "Cannot set line settings.", "Line settings refused: COM4's driver does not take them."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        rig.Boxes.clear();
        f.ComPort->setEditText(c.port);
        c.arrange();
        rig.Click(f.OpenPort);
        ASSERT_EQ(rig.Boxes.size(), 1u);
        EXPECT_EQ(rig.Boxes[0].Text.toStdString(), std::string(c.box) + "\n" + c.status)
            << "the box says what it always said, and why";
        EXPECT_EQ(f.PortStatus->Message(), c.status);
        EXPECT_FALSE(f.Comm1().IsOpen());
    }
    f.ComPort->setEditText("COM4");
    rig.Click(f.OpenPort);
    EXPECT_TRUE(f.Comm1().IsOpen());
    EXPECT_EQ(f.PortStatus->Message(), "Open: COM4 at 9600 8N1") << "a connection confirmed in words";
    EXPECT_EQ(f.PortStatus->PortLabel->text(), "COM4  9600 8N1");
    EXPECT_EQ(
        PermissionHint("/dev/ttyUSB0", "dialout"),
        "No permission to use /dev/ttyUSB0. Join its group: sudo usermod -aG dialout $USER, then log in "
        "again.");
}

TEST(Session, AutoSaveWritesWhatSaveLogWouldFromTheTickOnIntoANewFile) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    Deliver(f, "before the tick\r\n");
    f.ShowRxHex->setChecked(true);
    f.AutoSave->click();
    ASSERT_TRUE(f.AutoSave->isChecked());
    const QString expectedPath = rig.Documents() + "/2024-3-5&14-07-09.txt";
    EXPECT_EQ(rig.AutoSavePath(), expectedPath) << "the proposed name, in the documents folder";
    EXPECT_TRUE(f.AutoSave->toolTip().contains(QDir::toNativeSeparators(expectedPath)));
    const std::uint64_t start = rig.Log().size();
    for (int i = 0; i < 50; ++i) {
        Deliver(f, "line " + std::to_string(i) + "\r\n");
    }
    f.RxClock->setChecked(true);
    Deliver(f, std::string("a\x01\r", 3));
    Deliver(f, "\nb");
    const std::string saved = rig.Log().substr(start);

    // A second Auto Save in the same second: a name of its own, and the first file untouched.
    f.AutoSave->click();
    EXPECT_FALSE(f.AutoSave->isChecked());
    ASSERT_TRUE(rig.AutoSaveClosed("2024-3-5&14-07-09.txt"));
    EXPECT_TRUE(ReadFile(expectedPath) == saved) << "completed and closed, byte for byte";
    f.RxClock->setChecked(false);
    f.ShowRxHex->setChecked(false);
    f.AutoSave->click();
    EXPECT_EQ(rig.AutoSavePath(), rig.Documents() + "/2024-3-5&14-07-09 (2).txt");
    Deliver(f, "x");
    f.ClearLog->click(); // the file keeps what it has
    Deliver(f, "y");
    f.AutoSave->click();
    ASSERT_TRUE(rig.AutoSaveClosed("2024-3-5&14-07-09 (2).txt"));
    EXPECT_EQ(ReadFile(rig.Documents() + "/2024-3-5&14-07-09 (2).txt"), "xy");
    EXPECT_TRUE(ReadFile(expectedPath) == saved);
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Session, AutoSaveFollowsTheLastSavedLogAndStopsOnceOnAWriteError) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    QDir(rig.Folder.path()).mkpath("logs");
    rig.SaveAs = rig.Folder.filePath("logs/by-hand.txt");
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    Deliver(f, "abc");
    f.AutoSave->click();
    EXPECT_EQ(rig.AutoSavePath(), rig.Folder.filePath("logs/2024-3-5&14-07-09.txt"))
        << "where the last log went";
    f.AutoSave->click();

    // The disk fills up: said once under the buttons, and the box unticks; nothing else stops.
    ASSERT_TRUE(f.AutoSaveInto("/dev/full"));
    EXPECT_TRUE(f.AutoSave->isChecked());
    Deliver(f, "def");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.AutoSave->isChecked(); }, kPatienceMs));
    EXPECT_EQ(f.PortStatus->Message(), "Auto Save stopped: No space left on device");
    Deliver(f, "ghi");
    EXPECT_EQ(rig.Log(), "abcdefghi");
    EXPECT_TRUE(rig.Boxes.empty());

    EXPECT_FALSE(f.AutoSaveInto("/nonexistent-dir/log.txt"));
    EXPECT_FALSE(f.AutoSave->isChecked());
    EXPECT_EQ(f.PortStatus->Message(),
              "Auto Save cannot write /nonexistent-dir/log.txt: No such file or directory");
}

// The kind a restart remembered is the one checked, alone, and each item
// then picks its own kind; raw bytes go to a file named as Save Log names them.
TEST(Session, AutoSavesMenuPicksTheKindAndARawFileIsABinFile) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.SetAutoSaveRaw(true); // as the kept settings do at start
    const QList<QAction*> kinds = f.AutoSave->actions();
    ASSERT_EQ(kinds.size(), 2);
    QAction* const text = kinds[0];
    QAction* const raw = kinds[1];
    const auto chosen = [&] { return std::tuple(f.AutoSaveRaw(), text->isChecked(), raw->isChecked()); };
    EXPECT_EQ(chosen(), std::tuple(true, false, true));

    f.AutoSave->click();
    const QString bin = rig.Documents() + "/2024-3-5&14-07-09.bin";
    EXPECT_EQ(rig.AutoSavePath(), bin);
    Deliver(f, "\x01raw");
    text->trigger(); // while saving: that file is completed and a text one begins
    EXPECT_EQ(chosen(), std::tuple(false, true, false));
    const QString txt = rig.Documents() + "/2024-3-5&14-07-09.txt";
    EXPECT_EQ(rig.AutoSavePath(), txt);
    Deliver(f, "text");
    raw->trigger();
    EXPECT_EQ(chosen(), std::tuple(true, false, true));
    EXPECT_EQ(rig.AutoSavePath(), rig.Documents() + "/2024-3-5&14-07-09 (2).bin");
    f.AutoSave->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(bin) == "\x01raw"; }, kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(txt) == "text"; }, kPatienceMs));
}

TEST(Session, AnAutoSaveFileIsCompletedWhenTheWindowCloses) {
    const QString path = QString::fromStdString(::testing::TempDir()) + "lintrel-closing-window.txt";
    QFile::remove(path);
    {
        WindowRig rig;
        ASSERT_TRUE(rig.Form->AutoSaveInto(path));
        Deliver(*rig.Form, "kept\r\n");
    }
    EXPECT_EQ(ReadFile(path), "kept\r\n");
    QFile::remove(path);
}

// A window whose Auto Save file is on a disk that has stopped answering.
struct StalledAutoSave {
    StalledAutoSave() {
        script->stalled = true;
        rig.OpenLogFile = [this](const std::filesystem::path&, OpenMode, std::string&, bool&) {
            return std::make_unique<ScriptedFile>(script);
        };
        rig.Form->AutoSave->click();
    }
    ~StalledAutoSave() { script->Release(); } // no writer is left waiting
    std::string Written() {
        return script->Locked([&] { return script->data; });
    }
    // The box the window shows while it waits for the disk.
    QMessageBox* Box() {
        QMessageBox* box = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                box = rig.Form->findChild<QMessageBox*>();
                return box && box->isVisible();
            },
            kPatienceMs);
        return shown ? box : nullptr;
    }
    static QAbstractButton* Button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }

    WindowRig rig;
    std::shared_ptr<Script> script = std::make_shared<Script>();
};

// Unticking while the disk stalls returns at once and the window carries on;
// the status says when the file is complete.
TEST(Session, UntickingAutoSaveOnAStalledDiskNeverWaitsForIt) {
    StalledAutoSave disk;
    TForm1& f = *disk.rig.Form;
    Deliver(f, "before the untick\r\n");
    f.AutoSave->click();
    EXPECT_FALSE(f.AutoSave->isChecked());
    EXPECT_EQ(f.PortStatus->Message(), "Auto Save: completing 2024-3-5&14-07-09.txt");
    Deliver(f, "after");
    EXPECT_EQ(disk.Written(), "");

    disk.script->Release();
    ASSERT_TRUE(disk.rig.AutoSaveClosed("2024-3-5&14-07-09.txt"));
    EXPECT_EQ(disk.Written(), "before the untick\r\n");
    EXPECT_TRUE(disk.script->Locked([&] { return disk.script->closed; }));
}

// Closing while the disk has not taken everything: the open window says how
// much is left, as it goes down, and closes once all is written; Discard
// closes it at once; Keep leaves it open while the file completes.
TEST(Session, ClosingWithUnwrittenAutoSaveBytesSaysSoAndWaitsOrDiscards) {
    const std::string chunk(50000, 'x'); // each its own write: two do not gather
    const QString name = "2024-3-5&14-07-09.txt";
    {
        StalledAutoSave disk;
        TForm1& f = *disk.rig.Form;
        for (int i = 0; i < 3; ++i) {
            Deliver(f, chunk);
        }
        EXPECT_FALSE(f.close());
        EXPECT_TRUE(f.isVisible());
        QMessageBox* box = disk.Box();
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->text().contains("150,000 bytes of " + name)) << box->text().toStdString();
        disk.script->Pass(1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return box->text().contains("100,000 bytes"); }, kPatienceMs))
            << box->text().toStdString();
        EXPECT_TRUE(f.isVisible());
        disk.script->Release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, kPatienceMs)) << "closed once written";
        EXPECT_EQ(disk.Written().size(), 150000u);
    }
    {
        StalledAutoSave disk;
        TForm1& f = *disk.rig.Form;
        Deliver(f, chunk);
        EXPECT_FALSE(f.close());
        QMessageBox* box = disk.Box();
        ASSERT_TRUE(box);
        QTest::mouseClick(StalledAutoSave::Button(box, "Discard and close"), Qt::LeftButton);
        EXPECT_FALSE(f.isVisible()) << "closed at once";
    }
    {
        StalledAutoSave disk;
        TForm1& f = *disk.rig.Form;
        Deliver(f, chunk);
        EXPECT_FALSE(f.close());
        QMessageBox* box = disk.Box();
        ASSERT_TRUE(box);
        QTest::mouseClick(StalledAutoSave::Button(box, "Keep the window open"), Qt::LeftButton);
        EXPECT_FALSE(box->isVisible());
        disk.script->Release();
        ASSERT_TRUE(disk.rig.AutoSaveClosed(name));
        EXPECT_TRUE(f.isVisible()) << "kept open";
        EXPECT_EQ(disk.Written(), chunk);
        EXPECT_TRUE(f.close()) << "nothing left to wait for";
    }
}

TEST(Session, TheBaudBoxTakesTheWholeLine) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    auto& port = layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    EXPECT_TRUE(f.BaudRate->toolTip().contains("9600 7E1"));
    f.ComPort->setEditText("COM4");
    f.BaudRate->setEditText("19200 7e2 rts/cts");
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    const serial::Dcb dcb = port.State();
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.Parity, serial::Dcb::kEvenParity);
    EXPECT_EQ(dcb.StopBits, serial::Dcb::kTwoStopBits);
    EXPECT_TRUE(dcb.Has(serial::Dcb::fOutxCtsFlow));
    EXPECT_EQ(dcb.RtsControl(), serial::Dcb::kRtsControlHandshake);
    rig.Click(f.OpenPort);

    f.BaudRate->setEditText("9600"); // a rate alone: the window's own 8N1 line
    rig.Click(f.OpenPort);
    EXPECT_EQ(port.State().ByteSize, 8);
    EXPECT_EQ(port.State().Flags, 0x11u);
    rig.Click(f.OpenPort);

    f.BaudRate->setEditText("9600 8N3");
    rig.Click(f.OpenPort);
    ASSERT_EQ(rig.Boxes.size(), 1u);
    EXPECT_TRUE(rig.Boxes[0].Text.startsWith("'8N3': stop bits are 1, 1.5 or 2.\n"))
        << "what is wrong, first";
    EXPECT_FALSE(f.Comm1().IsOpen());
    EXPECT_EQ(f.OpenPort->text(), "Open");
}

TEST(Session, TheLineStateFollowsTheDevice) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    auto& port = layer->AddPort("COM4");
    port.SetModemStatus(serial::kMsDsrOn);
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    TLineState& state = *f.LineState;
    EXPECT_FALSE(state.Lit(TLineState::Cts).has_value()) << "closed: unknown";
    EXPECT_FALSE(state.Dtr->isEnabled());
    f.ComPort->setEditText("COM4");
    rig.Click(f.OpenPort);
    EXPECT_EQ(state.Lit(TLineState::Dsr), true) << "read when the port opens";
    EXPECT_EQ(state.Lit(TLineState::Cts), false);
    EXPECT_TRUE(state.Dtr->isChecked()) << "as the component's settings have them";
    EXPECT_FALSE(state.Rts->isChecked());

    // Each error kind moves its own count, in order.
    const std::pair<std::uint32_t, TLineState::Count> errors[] = {{serial::kCeFrame, TLineState::Framing},
                                                                  {serial::kCeRxParity, TLineState::Parity},
                                                                  {serial::kCeOverrun, TLineState::Overrun},
                                                                  {serial::kCeBreak, TLineState::Break}};
    for (const auto& [flag, count] : errors) {
        port.RaiseEvents(serial::kEvErr, flag);
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.Counted(count) == 1; }, kPatienceMs));
        for (const auto& [otherFlag, other] : errors) {
            EXPECT_EQ(state.Counted(other), other <= count ? 1u : 0u);
        }
    }
    // Carrier and ring raise events; CTS is read on the next beat.
    port.SetModemStatus(serial::kMsDsrOn | serial::kMsRlsdOn);
    port.RaiseEvents(serial::kEvRlsd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.Lit(TLineState::Dcd) == true; }, kPatienceMs));
    port.SetModemStatus(serial::kMsRlsdOn | serial::kMsRingOn | serial::kMsCtsOn);
    port.RaiseEvents(serial::kEvRing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.Lit(TLineState::Ri) == true; }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.Lit(TLineState::Cts) == true; }, kPatienceMs));
    EXPECT_EQ(state.Lit(TLineState::Dsr), false);

    // DTR and RTS, set from their toggles.
    state.Rts->click();
    EXPECT_TRUE(port.Rts());
    state.Dtr->click();
    EXPECT_FALSE(port.Dtr());

    // A flood of errors: every report the engine delivers is counted. (How
    // promptly the window keeps its turn meanwhile is the window benchmark's
    // to measure, not a test's.)
    int reports = 0;
    const auto window = f.Comm1().OnReceiveError;
    f.Comm1().OnReceiveError = [&](serial::TComm* sender, std::uint32_t flags) {
        reports += (flags & serial::kCeFrame) ? 1 : 0;
        window(sender, flags);
    };
    const std::uint64_t framing = state.Counted(TLineState::Framing);
    for (int i = 0; i < 3000; ++i) {
        port.RaiseEvents(serial::kEvErr, serial::kCeFrame);
        if (i % 100 == 0) {
            QCoreApplication::processEvents();
        }
    }
    // Then data: the reader hands line events on before data, so once it is
    // in the log every report before it has been handled.
    port.Arrive("after the flood");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log().ends_with("after the flood"); }, kPatienceMs));
    EXPECT_GT(reports, 0);
    EXPECT_EQ(state.Counted(TLineState::Framing), framing + static_cast<std::uint64_t>(reports));
    EXPECT_TRUE(rig.Boxes.empty());

    rig.Click(f.OpenPort); // closed: unknown again
    EXPECT_FALSE(state.Lit(TLineState::Dcd).has_value());
    EXPECT_FALSE(state.Rts->isEnabled());
    rig.Click(f.OpenPort);
    EXPECT_EQ(state.Counted(TLineState::Framing), 0u) << "counted since the port opened";
}

TEST(Session, APortOnAnotherMachineConnectsBehindTheWindowAndSaysHowItGoes) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    int refusedPort = 0;
    {
        ScriptedServer gone;
        refusedPort = gone.Port();
    }
    // Refused: a plain failure, and the button reads Open again.
    f.ComPort->setEditText(QString("tcp://127.0.0.1:%1").arg(refusedPort));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.OpenPort->text() == "Open"; }, kPatienceMs));
    EXPECT_FALSE(f.PortIsOpen);
    EXPECT_EQ(f.PortStatus->Message(),
              QString("tcp://127.0.0.1:%1: cannot connect: the connection was refused").arg(refusedPort))
        << "the port named once";
    EXPECT_FALSE(f.WaitingForPort());

    auto server = std::make_unique<ScriptedServer>();
    const int port = server->Port();
    f.ComPort->setEditText(QString::fromStdString(server->Name()));
    rig.Click(f.OpenPort);
    EXPECT_EQ(f.OpenPort->text(), "Close") << "the window does not wait for the network";
    // A server this close may have taken the connection before the port finished opening.
    EXPECT_TRUE(f.PortStatus->Message().startsWith("Connecting to rfc2217://127.0.0.1:") ||
                f.PortStatus->Message().startsWith("Connected to rfc2217://127.0.0.1:"))
        << f.PortStatus->Message().toStdString();
    ASSERT_TRUE(server->Accept());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.PortStatus->Message().startsWith("Connected to"); }, kPatienceMs));
    server->Send(std::string("\xFF\xFD\x2C", 3) + "remote data"); // DO COM-PORT: an RFC 2217 server
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log() == "remote data"; }, kPatienceMs));
    // A modem line the server reports lights its lamp, and DTR and RTS can be set from here.
    server->Send(std::string("\xFF\xFA\x2C\x6B\x88\xFF\xF0", 7));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.LineState->Lit(TLineState::Dcd) == true; }, kPatienceMs));
    EXPECT_TRUE(f.LineState->Dtr->isEnabled());

    // Lost, then back on the same port: the session goes on.
    server->Receive(100000, 100ms);
    server.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.WaitingForPort(); }, kPatienceMs));
    EXPECT_EQ(f.OpenPort->text(), "Close");
    QTest::qWait(700); // refused, try after try
    // A try may be under way (connecting) at any moment: each refused one ends in waiting again.
    EXPECT_EQ(f.OpenPort->text(), "Close");
    EXPECT_TRUE(rig.Boxes.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.WaitingForPort(); }, kPatienceMs));
    ScriptedServer back(4, port);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.PortStatus->Message().startsWith("Reconnected at"); }, kPatienceMs));
    ASSERT_TRUE(back.Accept());
    back.Send("again");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log() == "remote dataagain"; }, kPatienceMs));
    rig.Click(f.OpenPort);
    EXPECT_EQ(f.OpenPort->text(), "Open");
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Session, ANetworkPortSaysWhatTheServerIsAndAProtocolFaultEndsTheSession) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    ScriptedServer server;
    f.ComPort->setEditText(QString::fromStdString(server.Name()));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.PortStatus->Message().startsWith("Connected to"); }, kPatienceMs));
    // Its signature, asked for once connected, comes after "Connected to" was said.
    server.Send(std::string("\xFF\xFA\x2C\x64", 4) + "ser2net 4.6" + std::string("\xFF\xF0", 2));
    const QString connected = QString::fromStdString("Connected to " + server.Name() + " (ser2net 4.6)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.PortStatus->Message() == connected; }, kPatienceMs))
        << f.PortStatus->Message().toStdString();
    EXPECT_EQ(f.PortStatus->PortLabel->text(), QString::fromStdString(server.Name()) + "  9600 8N1")
        << "the line the server is asked to set";
    rig.Click(f.OpenPort);
    // Raw TCP carries bytes only: the line is the server's, whatever the baud box says.
    ScriptedServer raw;
    f.ComPort->setEditText(QString::fromStdString(raw.Name("tcp")));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(raw.Accept());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.PortStatus->Message().startsWith("Connected to"); }, kPatienceMs));
    EXPECT_EQ(f.PortStatus->PortLabel->text(),
              QString::fromStdString(raw.Name("tcp")) + "  (the server's line)");
    rig.Click(f.OpenPort);
    EXPECT_TRUE(f.PortStatus->Message().isEmpty()) << "closed: no longer connected to anything";

    // A server that will not take line settings is said to, and the session goes on.
    f.ComPort->setEditText(QString::fromStdString(server.Name()));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(server.Accept());
    server.Send(std::string("\xFF\xFE\x2C", 3)); // DONT COM-PORT
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.PortStatus->Message().contains("does not take line settings"); }, kPatienceMs))
        << f.PortStatus->Message().toStdString();
    server.Send("still data");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log().ends_with("still data"); }, kPatienceMs));

    // A protocol fault is not a lost port: the session ends and says why, with no redialling.
    server.Send(std::string("\xFF\x07", 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.OpenPort->text() == "Open"; }, kPatienceMs));
    EXPECT_FALSE(f.WaitingForPort());
    EXPECT_TRUE(f.PortStatus->Message().contains("broke the RFC 2217 protocol"))
        << f.PortStatus->Message().toStdString();
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Session, AServerThatSpeaksNoRfc2217IsSaidOnceAndNotDialledAgain) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    ScriptedServer web;
    f.ComPort->setEditText(QString::fromStdString(web.Name()));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(web.Accept());
    web.Send("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    web.Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.OpenPort->text() == "Open"; }, kPatienceMs));
    EXPECT_FALSE(f.WaitingForPort());
    EXPECT_TRUE(
        f.PortStatus->Message().startsWith(QString::fromStdString(web.Name() + ": not an RFC 2217 server")))
        << f.PortStatus->Message().toStdString();
    EXPECT_FALSE(web.Accept(1500ms)) << "not dialled again, though a lost port is tried twice a second";
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Session, AFailuresWholeTextIsInTheStatusBarAtEverySize) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    const QString path = "/nonexistent-dir/a-rather-long-folder-name/and-a-long-file-name-too.txt";
    EXPECT_FALSE(f.AutoSaveInto(path));
    const QString whole = f.PortStatus->Message();
    const QString start = "Auto Save cannot write " + path + ": ";
    EXPECT_TRUE(whole.startsWith(start) && whole.size() > start.size()) << whole.toStdString() << ": and why";
    EXPECT_EQ(f.PortStatus->Kind(), StatusKind::Problem);
    EXPECT_EQ(f.PortStatus->MessageLabel->accessibleDescription(), "Error: " + whole) << "its kind is said";
    const QSize designed = f.size();
    for (const QSize size : {designed, QSize(1, 1), QSize(1800, 600)}) {
        f.resize(size);
        QApplication::processEvents();
        SCOPED_TRACE(f.width());
        const QLabel* label = f.PortStatus->MessageLabel;
        EXPECT_EQ(label->text(), whole) << "never cut";
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every wrapped line has room";
        const QRect inWindow(label->mapTo(&f, QPoint(0, 0)), label->size());
        EXPECT_TRUE(f.rect().contains(inWindow)) << "inside the window";
        EXPECT_FALSE(inWindow.intersects(f.ViewBar->geometry())) << "under the view row";
    }
}

// A failure stays in view until something newer says more: opening the port
// does not wipe what Auto Save had to say.
TEST(Session, AnAutoSaveFailureStaysInViewWhenThePortOpens) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    layer->AddPort("COM4");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    EXPECT_FALSE(f.AutoSaveInto("/nonexistent-dir/log.txt"));
    f.ComPort->setEditText("COM4");
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    EXPECT_TRUE(f.PortStatus->Message().startsWith("Auto Save cannot write"))
        << f.PortStatus->Message().toStdString();
}

} // namespace
} // namespace lintrel::test
