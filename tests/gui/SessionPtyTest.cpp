// SPDX-License-Identifier: GPL-3.0-or-later
// The session on real ptys: one unplugged and plugged back in under its link,
// the lines a pty cannot show, and a lost pty whose number is taken again.
#include "../support/Pty.h"
#include "WindowRig.h"
#include "terminal/window/LineState.h"

#include <QThreadPool>
#include <filesystem>
#include <termios.h>

namespace lintrel::test {
namespace {

// Points `link` at `target`, replacing what it pointed at in one step.
void PointLink(const std::string& link, const std::string& target) {
    const std::string next = link + ".next";
    std::filesystem::remove(next);
    std::filesystem::create_symlink(target, next);
    std::filesystem::rename(next, link);
}

TEST(Session, AnUnpluggedPortIsWaitedForAndReopenedWithItsSettings) {
    const std::string link = ::testing::TempDir() + "lintrel-replugged-port";
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.ComPort->setEditText(QString::fromStdString(link));
    f.BaudRate->setEditText("57600 8N2");
    // Open, unplug, plug back in, close; twice, and the second time leaves
    // exactly as many descriptors open as the first.
    const auto session = [&] {
        auto first = std::make_unique<Pty>();
        PointLink(link, first->Path());
        rig.Click(f.OpenPort);
        ASSERT_TRUE(f.Comm1().IsOpen());
        f.ClearLog->click();
        first->Send("before|");
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log() == "before|"; }, kPatienceMs));

        first.reset(); // unplugged: the device and its node are gone
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.WaitingForPort(); }, kPatienceMs));
        EXPECT_EQ(f.OpenPort->text(), "Close") << "the session goes on";
        EXPECT_TRUE(f.PortIsOpen);
        EXPECT_FALSE(f.Comm1().IsOpen());
        EXPECT_TRUE(f.PortStatus->Message().startsWith(
            QString::fromStdString("Port lost: waiting for " + link + " to come back")))
            << f.PortStatus->Message().toStdString();
        QTest::qWait(700); // a missing device fails quietly, try after try
        EXPECT_TRUE(rig.Boxes.empty());
        EXPECT_TRUE(f.WaitingForPort());

        Pty second; // plugged back in
        PointLink(link, second.Path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Comm1().IsOpen(); }, kPatienceMs));
        EXPECT_FALSE(f.WaitingForPort());
        EXPECT_TRUE(f.PortStatus->Message().startsWith("Reconnected at 14:07:09"))
            << f.PortStatus->Message().toStdString();
        termios tio{};
        ASSERT_EQ(::tcgetattr(second.Spare(), &tio), 0);
        EXPECT_NE(tio.c_cflag & CSTOPB, 0u) << "the same settings as before";

        std::string burst;
        for (int i = 0; burst.size() < 100000; ++i) {
            burst += "after " + std::to_string(i) + "|";
        }
        second.Send(burst);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Log().size() >= 7 + burst.size(); }, kPatienceMs));
        EXPECT_TRUE(rig.Log() == "before|" + burst) << "complete and in order after the reconnect";
        EXPECT_EQ(f.OpenPort->text(), "Close");
        EXPECT_TRUE(rig.Boxes.empty());
        rig.Click(f.OpenPort);
        EXPECT_EQ(f.OpenPort->text(), "Open");
    };
    // Qt paints large images with a pool of threads that grows as painting
    // wants, each with a descriptor of its own: held to what it has, so that
    // the count measures the port's.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    session();
    const int descriptors = OpenDescriptors();
    session();
    EXPECT_EQ(OpenDescriptors(), descriptors) << "nothing leaked";
    std::filesystem::remove(link);
}

TEST(Session, APtyShowsItsLinesAsUnknownNotAsAnError) {
    Pty pty;
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.ComPort->setEditText(QString::fromStdString(pty.Path()));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    EXPECT_FALSE(f.LineState->Lit(TLineState::Cts).has_value());
    EXPECT_FALSE(f.LineState->Dtr->isEnabled());
    EXPECT_TRUE(f.PortStatus->Message().startsWith("Open: ")) << f.PortStatus->Message().toStdString();
    EXPECT_EQ(f.PortStatus->Kind(), StatusKind::Info);
    EXPECT_TRUE(rig.Boxes.empty());
}

// A pty has no identity beyond its number, which the system gives to the
// next pty made: a lost one is never taken to be back.
TEST(Session, ALostPtyIsNotWaitedForAndTheNextUnderItsNumberIsLeftAlone) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    auto lost = std::make_unique<Pty>();
    const std::string name = lost->Path();
    f.ComPort->setEditText(QString::fromStdString(name));
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    lost.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.OpenPort->text() == "Open"; }, kPatienceMs));
    EXPECT_FALSE(f.WaitingForPort());
    EXPECT_EQ(f.PortStatus->Message().toStdString(),
              "Port lost: " + name +
                  " has closed. A pty never comes back: the next one under its number belongs to another "
                  "program.");
    std::vector<std::unique_ptr<Pty>> others; // until one takes the number again, as the system does
    for (int i = 0; i < 32 && (others.empty() || others.back()->Path() != name); ++i) {
        others.push_back(std::make_unique<Pty>());
    }
    QTest::qWait(1200); // two attempts and more, were it waiting
    EXPECT_FALSE(f.Comm1().IsOpen());
    EXPECT_TRUE(rig.Boxes.empty());
}

} // namespace
} // namespace lintrel::test
