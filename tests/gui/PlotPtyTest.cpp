// SPDX-License-Identifier: GPL-3.0-or-later
// The plot fed through a real pty, and exported as it was fed.
#include "PlotText.h"
#include "PtyWindow.h"

#include <QImage>
#include <thread>

namespace lintrel::test {
namespace {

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
    // The legend follows at the next frame, which a busy machine may hold up past the last line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Model().Total() == 3000 && plot.Legend->count() == 3; },
                                kPatienceMs))
        << plot.Model().Total() << " samples, " << plot.Legend->count() << " series";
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

} // namespace
} // namespace lintrel::test
