// SPDX-License-Identifier: GPL-3.0-or-later
// Talking to a device on a real pty from the window: the transmit box's forms
// and endings, Enter and the history, keys straight from the receive log, the
// baud box on an open port, a file with its progress, and saved commands.
#include "PtyWindow.h"
#include "serial/posix/Speed.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <filesystem>
#include <fstream>

namespace lintrel::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(Send, TheBoxsFormsAndEndingsAndAMistakeThatSendsNothing) {
    PtyWindow w;
    ASSERT_TRUE(w.f.Comm1().IsOpen());
    TForm1& f = w.f;
    f.TxMemo->setPlainText("a\nb");
    f.TxButton->click();
    EXPECT_TRUE(w.Arrives("a\r\nb")) << "at the defaults, as it stands";

    f.SendBar->SetForm(TxForm::Hex);
    f.TxMemo->setPlainText("01 03 00 00 00 0A C5 CD");
    f.TxButton->click();
    EXPECT_TRUE(w.Arrives("\x01\x03\x00\x00\x00\x0A\xC5\xCD"s));

    f.TxMemo->setPlainText("01 0A3");
    f.TxButton->click();
    ASSERT_EQ(w.rig.Boxes.size(), 1u);
    EXPECT_TRUE(w.rig.Boxes[0].Text.contains("at character 4")) << w.rig.Boxes[0].Text.toStdString();
    EXPECT_TRUE(w.Arrives("")) << "nothing went";

    f.SendBar->SetForm(TxForm::Text);
    f.TxMemo->setPlainText(QString::fromUtf8("23.5 \u00B0C\n\u20AC"));
    f.TxButton->click();
    EXPECT_TRUE(w.Arrives("23.5 \xB0"
                          "C\r\n\x80"))
        << "8-bit, as the log reads received text";
    f.ViewBar->Utf8->setChecked(true);
    f.TxButton->click();
    EXPECT_TRUE(w.Arrives("23.5 \xC2\xB0"
                          "C\r\n\xE2\x82\xAC"))
        << "UTF-8 when the log reads UTF-8";
    f.ViewBar->Utf8->setChecked(false);

    f.SendBar->SetForm(TxForm::Escapes);
    f.SendBar->SetEnding(LineEnding::Cr);
    f.TxMemo->setPlainText("AT\\x2B");
    f.TxMemo->setFocus();
    w.Type(f.TxMemo, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(w.Arrives("AT+\r")) << "Ctrl+Enter sends, with the ending";
    EXPECT_EQ(f.TxMemo->toPlainText(), "AT\\x2B") << "the box keeps its text";

    QString text; // longer than one block
    std::string big;
    for (int line = 0; text.size() < 70'000; ++line) {
        text += QString(78, QChar('a' + line % 26)) + (line % 2 ? "\n" : "");
        big += std::string(78, static_cast<char>('a' + line % 26)) + (line % 2 ? "\r\n" : "");
    }
    f.SendBar->SetForm(TxForm::Text);
    f.SendBar->SetEnding(LineEnding::None);
    f.TxMemo->setPlainText(text);
    f.TxButton->click();
    EXPECT_TRUE(w.Arrives(big));
}

TEST(Send, EnterSendsWhenAskedAndTheHistoryWalksBack) {
    PtyWindow w;
    TForm1& f = w.f;
    f.TxMemo->setFocus();
    QTest::keyClicks(f.TxMemo, "one");
    w.Type(f.TxMemo, Qt::Key_Return);
    EXPECT_EQ(f.TxMemo->toPlainText(), "one\n") << "Enter starts a line by default";
    EXPECT_TRUE(w.Arrives(""));

    f.SendBar->EnterSends->setChecked(true);
    f.SendBar->SetEnding(LineEnding::CrLf);
    f.TxMemo->clear();
    QTest::keyClicks(f.TxMemo, "first");
    w.Type(f.TxMemo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(f.TxMemo, "line");
    w.Type(f.TxMemo, Qt::Key_Return);
    EXPECT_TRUE(w.Arrives("first\r\nline\r\n")) << "Shift+Enter breaks the line, Enter sends";
    EXPECT_EQ(f.TxMemo->toPlainText(), "") << "ready for the next line";
    f.TxMemo->setPlainText("second");
    w.Type(f.TxMemo, Qt::Key_Return);
    EXPECT_TRUE(w.Arrives("second\r\n"));

    f.TxMemo->setPlainText("draft");
    w.Type(f.TxMemo, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(f.TxMemo->toPlainText(), "second");
    w.Type(f.TxMemo, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(f.TxMemo->toPlainText(), "first\nline");
    w.Type(f.TxMemo, Qt::Key_Down, Qt::ControlModifier);
    w.Type(f.TxMemo, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(f.TxMemo->toPlainText(), "draft");
}

TEST(Send, KeysInTheLogGoToTheDeviceAndCopyAndPasteStillWork) {
    PtyWindow w;
    TForm1& f = w.f;
    w.pty.Send("prompt> ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.rig.Log() == "prompt> "; }, kPatienceMs));
    f.SendBar->KeysToDevice->setChecked(true);
    f.RxMemo->setFocus();
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::string bytes;
    } keys[] = {
        {Qt::Key_C, Qt::ControlModifier, "\x03"},    {Qt::Key_A, Qt::NoModifier, "a"},
        {Qt::Key_Return, Qt::NoModifier, "\r"},      {Qt::Key_Backspace, Qt::NoModifier, "\x08"},
        {Qt::Key_Tab, Qt::NoModifier, "\t"},         {Qt::Key_Up, Qt::NoModifier, "\x1B[A"},
        {Qt::Key_Delete, Qt::NoModifier, "\x1B[3~"}, {Qt::Key_V, Qt::ControlModifier, "\x16"},
        {Qt::Key_F, Qt::ControlModifier, "\x06"}, // not Find
    };
    for (const auto& k : keys) {
        w.Type(f.RxMemo, k.key, k.modifiers);
        EXPECT_TRUE(w.Arrives(k.bytes)) << k.key;
    }
    EXPECT_EQ(w.rig.Log(), "prompt> ") << "the log is not edited";
    EXPECT_EQ(QApplication::focusWidget(), f.RxMemo) << "Tab went to the device, not to the next control";
    EXPECT_FALSE(f.FindBar->isVisible());
    w.Type(f.RxMemo, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(f.FindBar->isVisible()) << "Find takes Ctrl+Shift+F";
    EXPECT_TRUE(w.Arrives(""));
    f.FindBar->Close();

    f.RxMemo->SelectAll();
    w.Type(f.RxMemo, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "prompt> ");
    EXPECT_TRUE(w.Arrives("")) << "copying sends nothing";
    QGuiApplication::clipboard()->setText("ls\nexit\n");
    w.Type(f.RxMemo, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(w.Arrives("ls\rexit\r")) << "pasted lines end as Enter ends them";

    f.SendBar->SetLocalEcho(true);
    w.Type(f.RxMemo, Qt::Key_Z);
    EXPECT_TRUE(w.Arrives("z"));
    EXPECT_EQ(w.rig.Log(), "prompt> z") << "echoed";

    f.SendBar->KeysToDevice->setChecked(false);
    w.Type(f.RxMemo, Qt::Key_Q);
    EXPECT_TRUE(w.Arrives(""));
}

TEST(Send, TheBaudBoxAppliesToAnOpenPortAndAMistakeLeavesTheLine) {
    PtyWindow w;
    TForm1& f = w.f;
    f.BaudRate->setEditText("115200");
    f.BaudRate->setFocus();
    QTest::keyClick(f.BaudRate->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.PortStatus->Message().startsWith("Now at"); }, kPatienceMs));
    std::uint32_t baud = 0;
    serial::posix::GetSpeed(w.pty.Spare(), baud);
    EXPECT_EQ(baud, 115200u);
    EXPECT_EQ(f.PortStatus->Message(), "Now at 115200");

    f.BaudRate->setEditText("fast");
    QTest::keyClick(f.BaudRate->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.rig.Boxes.empty(); }, kPatienceMs));
    QTest::qWait(50);
    ASSERT_EQ(w.rig.Boxes.size(), 1u) << "said once";
    EXPECT_EQ(w.rig.Boxes[0].Text,
              "'fast' is not a valid integer value.\nThe baud box takes a rate (9600) or "
              "the whole line (115200 8N1 RTS/CTS). The line runs on at 115200 8N1.");
    serial::posix::GetSpeed(w.pty.Spare(), baud);
    EXPECT_EQ(baud, 115200u);
    EXPECT_TRUE(f.Comm1().IsOpen());
}

TEST(Send, AFileGoesOutWithProgressAndCancelStopsIt) {
    PtyWindow w;
    TForm1& f = w.f;
    const std::string path = ::testing::TempDir() + "lintrel-send-file.bin";
    std::string bytes(3'000'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    w.rig.SendFile = QString::fromStdString(path);
    f.Connection().ChangeSettings(LineSettings{4'000'000}); // a pty takes any rate: blocks as for a fast line
    f.SendBar->SendFileButton->click();
    std::string got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += w.pty.Receive(1 << 20, 1ms);
            return got.size() >= bytes.size() && !f.Transmitter().Transferring();
        },
        kPatienceMs));
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(f.PortStatus->Message(), "Sent 3,000,000 bytes");
    EXPECT_FALSE(f.SendBar->Progress->isVisible()) << "the choices are back";

    f.SendBar->SetPacing({Pacing::Unit::Byte, 20});
    f.SendBar->SendFileButton->click();
    ASSERT_TRUE(f.Transmitter().Transferring());
    EXPECT_TRUE(f.SendBar->CancelButton->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Transmitter().Current()->Done() >= 2; }, kPatienceMs));
    f.SendBar->CancelButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Transmitter().Transferring(); }, kPatienceMs))
        << "once the port has said how far it got";
    EXPECT_TRUE(f.PortStatus->Message().startsWith("Cancelled after "))
        << f.PortStatus->Message().toStdString();

    w.rig.SendFile = "/nonexistent/fw.bin";
    f.SendBar->SendFileButton->click();
    ASSERT_EQ(w.rig.Boxes.size(), 1u);
    EXPECT_EQ(w.rig.Boxes[0].Text, "Cannot read fw.bin: No such file or directory.");
    std::filesystem::remove(path);
}

TEST(Send, WhileAFileGoesOutNothingTypedOrRepeatedIsMixedIntoIt) {
    PtyWindow w;
    TForm1& f = w.f;
    const std::string path = ::testing::TempDir() + "lintrel-send-mixed.txt";
    std::string file;
    for (int i = 0; i < 20; ++i) {
        file += static_cast<char>('a' + i);
    }
    std::ofstream(path, std::ios::binary) << file;
    f.CommandsPanel->SetCommands({{"Status", "STATUS?", TxForm::Text, LineEnding::None, 0, {}},
                                  {"Poll", "P", TxForm::Text, LineEnding::None, 20, {}}});
    f.CommandsPanel->Trigger(1);
    EXPECT_EQ(w.Collect(2), "PP");

    w.rig.SendFile = QString::fromStdString(path);
    f.SendBar->SetPacing({Pacing::Unit::Byte, 5}); // a slow send: the rest happens while it runs
    f.SendBar->SendFileButton->click();
    ASSERT_TRUE(f.Transmitter().Transferring());
    const QString busy = "Not sent while a file is going out (Cancel stops it)";
    f.TxMemo->setPlainText("INSERTED");
    w.Type(f.TxMemo, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(f.PortStatus->Message(), busy) << "Ctrl+Enter";
    f.PortStatus->ClearMessage();
    f.CommandsPanel->Trigger(0);
    EXPECT_EQ(f.PortStatus->Message(), busy) << "a command";
    f.PortStatus->ClearMessage();
    f.SendBar->KeysToDevice->setChecked(true);
    w.Type(f.RxMemo, Qt::Key_Z);
    EXPECT_EQ(f.PortStatus->Message(), busy) << "a key";
    EXPECT_TRUE(f.CommandsPanel->Running(1)) << "the repeat waits, it does not stop";
    EXPECT_EQ(f.TxMemo->toPlainText(), "INSERTED") << "kept";

    std::string got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += w.pty.Receive(1 << 16, 1ms);
            return !f.Transmitter().Transferring() && got.find_last_not_of('P') + 3 < got.size();
        },
        kPatienceMs))
        << "the repeat goes on after the file";
    const std::size_t start = got.find_first_not_of('P');
    EXPECT_EQ(got.substr(start, file.size()), file) << got;
    EXPECT_EQ(got.find_first_not_of('P', start + file.size()), std::string::npos) << got;
    EXPECT_TRUE(f.CommandsPanel->Running(1));
    std::filesystem::remove(path);
}

TEST(Send, F3FindsWhileTheFindBarIsOpenAndSendsCommandThreeOtherwise) {
    PtyWindow w;
    TForm1& f = w.f;
    f.CommandsPanel->SetCommands({{"One", "ONE", TxForm::Text, LineEnding::None, 0, {}},
                                  {"Two", "TWO", TxForm::Text, LineEnding::None, 0, {}},
                                  {"Three", "THREE", TxForm::Text, LineEnding::None, 0, {}}});
    w.pty.Send("ok\r\nok\r\nok\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.rig.Log() == "ok\r\nok\r\nok\r\n"; }, kPatienceMs));
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.RxMemo->setFocus();
    QTest::keyClick(&f, Qt::Key_F3);
    EXPECT_TRUE(w.Arrives("THREE")) << "the find bar is closed";

    QTest::keyClick(&f, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(f.FindBar->isVisible());
    QTest::keyClicks(f.FindBar->Pattern, "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.FindBar->CountText() == "3 matches"; }, kPatienceMs));
    const struct {
        Qt::KeyboardModifiers modifiers;
        QString count;
    } steps[] = {{Qt::NoModifier, "1 of 3"}, {Qt::NoModifier, "2 of 3"}, {Qt::ShiftModifier, "1 of 3"}};
    for (const auto& step : steps) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3, step.modifiers);
        EXPECT_EQ(f.FindBar->CountText(), step.count);
    }
    f.RxMemo->setFocus(); // the bar stays open
    QTest::keyClick(f.RxMemo, Qt::Key_F3);
    EXPECT_EQ(f.FindBar->CountText(), "2 of 3");
    EXPECT_TRUE(w.Arrives("")) << "no command while finding";
}

TEST(Send, TheProgressRowShowsTheWholeFileOnceTheLastBlockIsTaken) {
    PtyWindow w;
    TForm1& f = w.f;
    const std::string path = ::testing::TempDir() + "lintrel-send-3k.bin";
    std::ofstream(path, std::ios::binary) << std::string(3000, 'x');
    w.rig.SendFile = QString::fromStdString(path);
    f.SendFileClick(2); // XMODEM-1K
    ASSERT_TRUE(f.Transmitter().Transferring());
    w.pty.Send("C\x06\x06\x06"); // a quick receiver: each block is taken as it goes
    const std::string blocks = w.Collect(3 * 1029 + 1);
    ASSERT_EQ(blocks.size(), 3u * 1029 + 1);
    EXPECT_EQ(blocks.back(), '\x04') << "the end of the file, waiting for its answer";
    EXPECT_TRUE(f.SendBar->ProgressLabel->text().startsWith("3.0 kB of 3.0 kB"))
        << f.SendBar->ProgressLabel->text().toStdString();
    w.pty.Send("\x06");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Transmitter().Transferring(); }, kPatienceMs));
    EXPECT_EQ(f.PortStatus->Message(), "Sent 3,000 of 3,000 bytes by XMODEM");
    std::filesystem::remove(path);
}

TEST(Send, SavedCommandsByClickAndFunctionKeyAndARepeatThatStops) {
    PtyWindow w;
    TForm1& f = w.f;
    f.CommandsPanel->SetCommands({{"Status", "AT", TxForm::Text, LineEnding::Cr, 0, {}},
                                  {"Poll", "05", TxForm::Hex, LineEnding::None, 20, {}}});
    f.SetCommandsShown(true);
    EXPECT_EQ(f.width(), std::min(635 + TCommandsPanel::kWidth, f.screen()->availableGeometry().width() - 16))
        << "the client area keeps its size where the screen has room, and the window stays on the screen";
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, Qt::Key_F1);
    EXPECT_TRUE(w.Arrives("AT\r"));
    f.CommandsPanel->Trigger(1);
    EXPECT_TRUE(f.CommandsPanel->Running(1));
    EXPECT_EQ(w.Collect(3), "\x05\x05\x05") << "again and again";
    f.CommandsPanel->Trigger(1);
    EXPECT_FALSE(f.CommandsPanel->Running(1)) << "a second click stops it";
    f.CommandsPanel->Trigger(1);
    w.rig.Click(f.OpenPort);
    EXPECT_FALSE(f.CommandsPanel->Running(1)) << "closing the port stops it";
    f.CommandsPanel->Trigger(0);
    EXPECT_EQ(f.PortStatus->Message(), "Open the port to send commands");

    // Out to a plain file and back in, after those there are.
    const QString file = QString::fromStdString(::testing::TempDir() + "lintrel-commands.lcmd");
    const auto saved = f.CommandsPanel->Commands();
    f.CommandsPanel->AskFile = [&](QWidget*, bool) { return file; };
    f.CommandsPanel->Export();
    f.CommandsPanel->SetCommands({{"Mine", "x", TxForm::Text, LineEnding::None, 0, {}}});
    f.CommandsPanel->Import();
    ASSERT_EQ(f.CommandsPanel->Commands().size(), 3u);
    EXPECT_EQ(f.CommandsPanel->Commands()[1], saved[0]);
    EXPECT_EQ(f.CommandsPanel->Commands()[2], saved[1]);
    QFile(file).open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.CommandsPanel->Import();
    EXPECT_TRUE(f.PortStatus->Message().contains("not a commands file"))
        << f.PortStatus->Message().toStdString();
    EXPECT_EQ(f.CommandsPanel->Commands().size(), 3u) << "a bad file changes nothing";
    QFile::remove(file);
}

} // namespace
} // namespace lintrel::test
