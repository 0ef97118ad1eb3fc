// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a real pty: the speed the line is set to, bytes both ways,
// and data that keeps arriving while a box is open.
#include "../support/Pty.h"
#include "WindowRig.h"
#include "serial/posix/Speed.h"

#include <QLineEdit>

namespace lintrel::test {
namespace {

using namespace std::chrono_literals;

TEST(Window, TalksToARealPty) {
    Pty pty;
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.ComPort->lineEdit()->clear();
    QTest::keyClicks(f.ComPort->lineEdit(), QString::fromStdString(pty.Path()));
    f.BaudRate->setEditText("115200");
    rig.Click(f.OpenPort);
    ASSERT_TRUE(rig.Boxes.empty()) << rig.Boxes[0].Text.toStdString();
    EXPECT_EQ(f.OpenPort->text(), "Close");
    std::uint32_t baud = 0;
    serial::posix::GetSpeed(pty.Spare(), baud);
    EXPECT_EQ(baud, 115200u);

    pty.Send("hello\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log() == "hello\r\n"; }, kPatienceMs));
    f.ShowRxHex->setChecked(true);
    f.HexToASCII->setChecked(true);
    pty.Send(std::string("x\x01", 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log() == "hello\r\nx01\r\n78 01\r\n"; }, kPatienceMs))
        << rig.Log();
    f.ShowRxHex->setChecked(false);
    f.HexToASCII->setChecked(false);
    f.RxClock->setChecked(true);
    pty.Send("t");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rig.Log().ends_with("78 01\r\n==========2024/3/5/14:07:09==========\r\nt"); },
        kPatienceMs))
        << rig.Log();

    // Transmit: "a", a line break, "b".
    QTest::keyClicks(f.TxMemo, "a");
    QTest::keyClick(f.TxMemo, Qt::Key_Return);
    QTest::keyClicks(f.TxMemo, "b");
    rig.Click(f.TxButton);
    EXPECT_EQ(pty.Receive(4), "a\r\nb");
    rig.Click(f.TxButton); // the box keeps its text
    EXPECT_EQ(pty.Receive(4), "a\r\nb");
    EXPECT_EQ(f.TxMemo->toPlainText(), "a\nb");
    // A break within a paragraph (Shift+Enter) goes out the same way.
    rig.Click(f.ClearTx);
    QTest::keyClicks(f.TxMemo, "a");
    QTest::keyClick(f.TxMemo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(f.TxMemo, "b");
    rig.Click(f.TxButton);
    EXPECT_EQ(pty.Receive(4), "a\r\nb");
    EXPECT_EQ(pty.Receive(1, 100ms), "") << "and nothing after it";

    // A text longer than one block goes out whole and in order.
    std::string longText;
    for (int i = 0; longText.size() < 150000; ++i) {
        longText += "line " + std::to_string(i) + " ";
    }
    f.TxMemo->setPlainText(QString::fromStdString(longText));
    rig.Click(f.TxButton);
    EXPECT_TRUE(pty.Receive(longText.size(), kPatience) == longText);

    rig.Click(f.ClearTx);
    EXPECT_TRUE(f.TxMemo->toPlainText().isEmpty());
    rig.Click(f.ClearLog);
    EXPECT_EQ(rig.Log(), "");

    rig.Click(f.OpenPort);
    EXPECT_EQ(f.OpenPort->text(), "Open");
    EXPECT_FALSE(f.Comm1().IsOpen());
    EXPECT_TRUE(rig.Boxes.empty());
}

TEST(Window, DataKeepsArrivingWhileAnErrorBoxIsOpen) {
    Pty pty;
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.ComPort->setEditText(QString::fromStdString(pty.Path()));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.PortIsOpen);

    // The box runs its own event loop, as a modal box does.
    std::string seenDuringBox;
    rig.DuringBox = [&] {
        pty.Send("while the box is open");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.Log().empty(); }, kPatienceMs));
        seenDuringBox = rig.Log();
    };
    rig.SaveAs = "/nonexistent-dir/x.txt";
    rig.Click(f.SaveLog);
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(seenDuringBox, "while the box is open");
}

} // namespace
} // namespace lintrel::test
