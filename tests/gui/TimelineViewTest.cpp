// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline's view: rows in time order with their ports, ports hidden,
// find, save, copy and send, through its controls and keys.
#include "terminal/window/TimelineView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace terminal;
using Clock = std::chrono::system_clock;

const Clock::time_point kT0 = Clock::time_point(std::chrono::hours(24 * 20000));
Clock::time_point At(int ms) {
    return kT0 + std::chrono::milliseconds(ms);
}

struct ViewRig {
    ViewRig() {
        a = timeline.AddSource("/dev/ttyUSB0");
        b = timeline.AddSource("COM5");
        view.TimeText = [](Clock::time_point at) {
            return QStringLiteral("t%1").arg(
                std::chrono::duration_cast<std::chrono::milliseconds>(at - kT0).count());
        };
        view.SaveTimeText = view.TimeText;
        view.resize(700, 400);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // The rows as shown: port and text.
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        for (std::size_t r = 0; r < view.RowCount(); ++r) {
            const std::size_t line = view.LineOfRow(r);
            out.push_back(timeline.LineSourceName(line) + ": " + timeline.LineText(line));
        }
        return out;
    }

    Timeline timeline;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    TTimelineView view{timeline};
};

TEST(TimelineView, RowsInTimeOrderAndAnUntickedPortHidesItsLines) {
    ViewRig rig;
    rig.timeline.Received(rig.b, "b at 20\r\n", At(20));
    rig.timeline.Received(rig.a, "a at 10\r\n", At(10)); // came later, read earlier
    rig.timeline.Received(rig.a, "a at 30\r\n", At(30));
    rig.timeline.Received(rig.b, "b at 40, unfinished", At(40));
    EXPECT_EQ(rig.Shown(), (std::vector<std::string>{"/dev/ttyUSB0: a at 10", "COM5: b at 20",
                                                     "/dev/ttyUSB0: a at 30", "COM5: b at 40, unfinished"}));

    QCheckBox* box = rig.view.ShownBox(rig.b);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "COM5");
    box->click();
    EXPECT_FALSE(rig.view.SourceShown(rig.b));
    EXPECT_EQ(rig.Shown(), (std::vector<std::string>{"/dev/ttyUSB0: a at 10", "/dev/ttyUSB0: a at 30"}));
    // Lines that come while hidden stay hidden; the others go in their places.
    rig.timeline.Received(rig.b, " done\r\n", At(50));
    rig.timeline.Received(rig.a, "a at 5\r\n", At(5));
    rig.timeline.Received(rig.a, "a at 60\r\n", At(60));
    EXPECT_EQ(rig.Shown(), (std::vector<std::string>{"/dev/ttyUSB0: a at 5", "/dev/ttyUSB0: a at 10",
                                                     "/dev/ttyUSB0: a at 30", "/dev/ttyUSB0: a at 60"}));
    box->click();
    EXPECT_EQ(rig.view.RowCount(), rig.timeline.Size());

    // Sources that come, go or are renamed change the boxes.
    const std::uint32_t c = rig.timeline.AddSource("COM9");
    ASSERT_NE(rig.view.ShownBox(c), nullptr);
    rig.timeline.RenameSource(c, "COM10");
    EXPECT_EQ(rig.view.ShownBox(c)->text(), "COM10");
    rig.timeline.RemoveSource(c);
    EXPECT_EQ(rig.view.ShownBox(c), nullptr);
    EXPECT_EQ(rig.view.SendPort->count(), 2);
}

TEST(TimelineView, FollowsTheEndUnlessScrolledUp) {
    ViewRig rig;
    for (int i = 0; i < 2000; ++i) {
        rig.timeline.Received(i % 2 ? rig.a : rig.b, "line " + std::to_string(i) + "\r\n", At(i));
    }
    EXPECT_TRUE(rig.view.Following());
    EXPECT_GT(rig.view.TopRow(), 1900u);
    // Scrolled up: new lines do not move it.
    auto* bar = rig.view.findChild<QAbstractScrollArea*>()->verticalScrollBar();
    bar->setValue(100);
    EXPECT_FALSE(rig.view.Following());
    rig.timeline.Received(rig.a, "more\r\n", At(5000));
    EXPECT_EQ(rig.view.TopRow(), 100u);
}

TEST(TimelineView, FindMovesToTheMatchAndSaysNotFound) {
    ViewRig rig;
    for (int i = 0; i < 500; ++i) {
        rig.timeline.Received(rig.a, "noise " + std::to_string(i) + "\r\n", At(i));
    }
    rig.timeline.Received(rig.b, "\x1B[31mFAULT\x1B[0m here\r\n", At(1000));
    rig.timeline.Received(rig.a, "quiet\r\n", At(1001));
    rig.timeline.Received(rig.a, "fault again\r\n", At(1002));
    auto* rows = rig.view.findChild<QAbstractScrollArea*>();
    rows->verticalScrollBar()->setValue(0);
    rows->setFocus();

    QTest::keyClick(rows, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(rig.view.FindText->isVisible());
    QTest::keyClicks(rig.view.FindText, "fault");
    QTest::keyClick(rig.view.FindText, Qt::Key_Return);
    ASSERT_TRUE(rig.view.CurrentMatch().has_value());
    EXPECT_EQ(rig.view.CurrentMatch()->Line, 500u);
    EXPECT_EQ(rig.view.CurrentMatch()->Column, 0u);
    EXPECT_LE(rig.view.TopRow(), 500u) << "scrolled to it";
    EXPECT_GT(rig.view.TopRow() + 5, 500u - 20u);

    QTest::keyClick(rig.view.FindText, Qt::Key_F3);
    EXPECT_EQ(rig.view.CurrentMatch()->Line, 502u);
    QTest::keyClick(rig.view.FindText, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(rig.view.CurrentMatch()->Line, 500u);

    // Match case, and COM5 hidden: only the lower-case one is left, then nothing.
    rig.view.MatchCase->setChecked(true);
    rig.view.FindText->setText("FAULT");
    rig.view.ShownBox(rig.b)->click();
    rig.view.FindNext();
    EXPECT_FALSE(rig.view.CurrentMatch().has_value());
    EXPECT_EQ(rig.view.StatusText(), "Not found: FAULT");

    QTest::keyClick(rig.view.FindText, Qt::Key_Escape);
    EXPECT_FALSE(rig.view.FindText->isVisible());
}

TEST(TimelineView, SaveWritesTheShownLinesAndSaysWhyItCannot) {
    ViewRig rig;
    rig.timeline.Received(rig.a, "one\r\n", At(1));
    rig.timeline.Received(rig.b, "two\x01\r\n", At(2));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("saved.txt");
    QString proposed;
    rig.view.AskSaveFileName = [&](QWidget*, const QString& offered) {
        proposed = offered;
        return path;
    };
    rig.view.SaveButton->click();
    EXPECT_FALSE(proposed.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "t1  /dev/ttyUSB0  one\r\nt2  COM5  two<01>\r\n");
    EXPECT_TRUE(rig.view.StatusText().contains("Saved"));

    // Ctrl+S, into a folder that is not there: said in the status line.
    rig.view.AskSaveFileName = [&](QWidget*, const QString&) { return dir.filePath("none/saved.txt"); };
    rig.view.findChild<QAbstractScrollArea*>()->setFocus();
    QTest::keyClick(rig.view.findChild<QAbstractScrollArea*>(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(rig.view.StatusText().startsWith("Not saved: " + dir.filePath("none/saved.txt")))
        << rig.view.StatusText().toStdString();
}

TEST(TimelineView, ClickShiftClickSelectsLinesAndCtrlCCopiesThemAsSaved) {
    ViewRig rig;
    for (int i = 0; i < 5; ++i) {
        rig.timeline.Received(i % 2 ? rig.a : rig.b, "L" + std::to_string(i) + "\r\n", At(i));
    }
    auto* rows = rig.view.findChild<QAbstractScrollArea*>();
    rows->verticalScrollBar()->setValue(0);
    const int h = rows->fontMetrics().height() + 2;
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(200, h + h / 2));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(200, 3 * h + h / 2));
    ASSERT_TRUE(rig.view.Selection().has_value());
    EXPECT_EQ(*rig.view.Selection(), (std::pair<std::size_t, std::size_t>{1, 3}));
    QTest::keyClick(rows, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "t1  /dev/ttyUSB0  L1\r\nt2  COM5  L2\r\nt3  /dev/ttyUSB0  L3\r\n");
}

TEST(TimelineView, SendGoesToTheChosenPortAndSaysWhenItIsNotOpen) {
    ViewRig rig;
    std::vector<std::pair<std::uint32_t, std::string>> sent;
    bool open = true;
    rig.view.OnSend = [&](std::uint32_t source, const std::string& bytes) {
        sent.emplace_back(source, bytes);
        return open;
    };
    ASSERT_EQ(rig.view.SendPort->count(), 2);
    rig.view.SendPort->setCurrentIndex(rig.view.SendPort->findText("COM5"));
    QTest::keyClicks(rig.view.SendText, "AT\u00B0");
    QTest::keyClick(rig.view.SendText, Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, rig.b);
    EXPECT_EQ(sent[0].second, "AT\xB0\r") << "8-bit bytes and a CR";
    EXPECT_TRUE(rig.view.SendText->text().isEmpty());

    open = false;
    rig.view.SendText->setText("x");
    rig.view.SendButton->click();
    EXPECT_EQ(rig.view.StatusText(), "Not sent: COM5 is not open");
    EXPECT_EQ(rig.view.SendText->text(), "x") << "kept for another try";

    rig.view.SetCanSend(rig.a, false);
    auto* model = qobject_cast<QStandardItemModel*>(rig.view.SendPort->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(rig.view.SendPort->findText("/dev/ttyUSB0"))->isEnabled());
    EXPECT_EQ(rig.view.SendPort->currentText(), "COM5") << "the choice stays";
}

TEST(TimelineView, EveryControlIsNamedWithATip) {
    ViewRig rig;
    rig.view.OpenFind();
    for (QWidget* w : rig.view.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) {
            if (!w->isVisible()) {
                continue;
            }
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
            EXPECT_FALSE(w->toolTip().isEmpty()) << w->accessibleName().toStdString();
        }
    }
}

} // namespace
} // namespace lintrel::test
