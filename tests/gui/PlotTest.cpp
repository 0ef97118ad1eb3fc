// SPDX-License-Identifier: GPL-3.0-or-later
// The plot beside the window: fed through a real pty, exported as it was
// fed; drawn once a frame however many chunks come; paused, hidden, read
// under the mouse; and nothing at all while closed.
#include "PtyWindow.h"

#include <QImage>
#include <QMouseEvent>
#include <charconv>
#include <thread>

namespace lintrel::test {
namespace {

std::string Number(double v) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// The CSV without its first two columns (sample number and time).
std::string SeriesColumns(const std::string& csv) {
    std::string out;
    std::size_t at = 0;
    while (at < csv.size()) {
        const std::size_t end = csv.find("\r\n", at);
        const std::string row = csv.substr(at, end - at);
        out += row.substr(row.find(',', row.find(',') + 1) + 1) + "\r\n";
        at = end + 2;
    }
    return out;
}

TEST(Plot, APtyFeedIsExportedAsItWasFed) {
    PtyWindow w;
    WindowRig& rig = w.rig;
    TForm1& f = w.f;
    ASSERT_TRUE(f.Comm1().IsOpen());
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    ASSERT_TRUE(plot.isVisible());

    std::string table = "t,temp,hum\r\n";
    std::string fed = "boot: sensors ready\r\n" + table; // a message is no sample
    for (int i = 0; i < 3000; ++i) {
        const std::string row = Number(i * 0.5) + "," + Number(20 + (i % 37) * 0.25 - i * 1e-7) + "," +
                                Number(-(i % 11) * 1e3) + "\r\n";
        table += row;
        fed += row;
    }
    std::jthread feeder([&](std::stop_token stop) { w.pty.Send(fed, stop); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Model().Total() == 3000; }, kPatienceMs))
        << plot.Model().Total();
    ASSERT_EQ(plot.Legend->count(), 3);
    EXPECT_EQ(plot.Legend->item(1)->text(), "temp");

    rig.SaveAs = rig.Folder.filePath("fed.csv");
    plot.ExportCsvClick();
    const std::string csv = ReadFile(rig.SaveAs);
    ASSERT_EQ(csv.substr(0, 12), "sample,time,");
    EXPECT_EQ(SeriesColumns(csv), table);

    rig.SaveAs = rig.Folder.filePath("chart.png");
    plot.SavePngClick();
    const QImage picture(rig.SaveAs);
    EXPECT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), plot.View->width());
}

TEST(Plot, DrawsOnceAFramePausesHidesAndReads) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    QTest::qWait(50);
    const std::uint64_t frames = plot.View->Frames();
    for (int i = 0; i < 2000; ++i) {
        Deliver(f, "a:" + std::to_string(i) + " b:" + std::to_string(-i) + "\n");
    }
    QTest::qWait(100);
    EXPECT_EQ(plot.Model().Total(), 2000u);
    EXPECT_LE(plot.View->Frames() - frames, 5u) << "two thousand lines, drawn once each";
    EXPECT_EQ(plot.View->CurrentRange().X1, 2000);

    // Paused: samples still come, the view stays.
    plot.Pause->click();
    Deliver(f, "5 5\n6 6\n");
    QTest::qWait(50);
    EXPECT_EQ(plot.Model().Total(), 2002u);
    EXPECT_EQ(plot.View->CurrentRange().X1, 2000);
    plot.Pause->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->CurrentRange().X1 == 2002; }, kPatienceMs));

    // A series unticked in the legend is hidden, and the mouse reads values.
    plot.Legend->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(plot.View->Shown(1));
    EXPECT_TRUE(plot.View->Shown(0));
    const std::optional<std::uint64_t> under = plot.View->SampleAt(plot.View->width() - 13);
    ASSERT_TRUE(under.has_value());
    EXPECT_GE(*under, 1990u);
    const QPointF at(plot.View->width() - 13, plot.View->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, plot.View->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot.View, &move);
    ASSERT_TRUE(plot.Readout->text().contains("#"));
    EXPECT_TRUE(plot.Readout->text().contains("a ")) << plot.Readout->text().toStdString();
    EXPECT_FALSE(plot.Readout->text().contains(" b ")) << "hidden series are not read";
    // New samples scroll the view under the still mouse, and the readout follows.
    const std::optional<std::uint64_t> before = plot.View->SampleAt(static_cast<int>(at.x()));
    for (int i = 0; i < 20; ++i) {
        Deliver(f, "a:1 b:1\n");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->SampleAt(static_cast<int>(at.x())) >= *before + 20; },
                                kPatienceMs));
    EXPECT_TRUE(
        plot.Readout->text().contains(QString("#%1").arg(*plot.View->SampleAt(static_cast<int>(at.x())))))
        << plot.Readout->text().toStdString();
    // So does a chart resized under it.
    const std::uint64_t narrow = *plot.View->SampleAt(static_cast<int>(at.x()));
    plot.resize(plot.width() + 300, plot.height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->SampleAt(static_cast<int>(at.x())) != narrow; },
                                kPatienceMs));
    EXPECT_TRUE(
        plot.Readout->text().contains(QString("#%1 ").arg(*plot.View->SampleAt(static_cast<int>(at.x())))))
        << plot.Readout->text().toStdString();

    // Closed, it takes nothing; opened again, it has what it had.
    plot.close();
    Deliver(f, "7\n");
    EXPECT_EQ(plot.Model().Total(), 2022u);
    f.PlotClick();
    Deliver(f, "8\n");
    EXPECT_EQ(plot.Model().Total(), 2023u);
    plot.ClearClick();
    EXPECT_EQ(plot.Model().Total(), 0u);
    EXPECT_EQ(plot.Legend->count(), 0);
}

} // namespace
} // namespace lintrel::test
