// SPDX-License-Identifier: GPL-3.0-or-later
// A window beside the terminal that plots the numbers in received lines:
// up to 16 series, the last N samples or seconds, a legend that hides and
// shows them, pause, clear, and export as CSV or PNG. It draws at most once
// a frame, whatever the rate of lines.
#pragma once

#include "terminal/plot/PlotFeed.h"
#include "terminal/plot/PlotLine.h"
#include "terminal/plot/PlotModel.h"
#include "terminal/window/PlotSettings.h"
#include "terminal/window/PlotView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string_view>

namespace lintrel::terminal {

struct PlotServices {
    // Seconds on a clock that never goes back.
    std::function<double()> Seconds;
    // The save dialog: the chosen file, or an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& proposed, const QStringList& filters, int& filter)>
        AskSaveFileName;
    QString Folder;            // where exports are proposed
    bool DecimalComma = false; // the locale writes 12,5
};

class TPlotWindow : public QWidget {
    Q_OBJECT
public:
    explicit TPlotWindow(PlotServices services, QWidget* parent = nullptr);

    // Bytes from the port, as they came, at the time Seconds() tells.
    void Received(std::string_view chunk);
    // The same, with the time the chunk's first byte was read: each line takes
    // the time of the chunk that brought its first byte. Closed, the plot
    // reads nothing, and a line that went by in part is not read.
    void Received(std::string_view chunk, double seconds);
    // The same from one of several ports, `source` its short name ("ttyUSB0"):
    // each port's lines are read apart, into series of their own, and once a
    // second port has given a sample every series is named "port:name".
    void Received(std::string_view source, std::string_view chunk, double seconds);
    const PlotModel& Model() const { return model_; }

    // What it keeps between runs (its place once it was shown), and those
    // settings put back, but for its place. Hidden series are hidden as they come.
    PlotSettings Settings() const;
    void Restore(const PlotSettings& settings);

    void ExportCsvClick();
    void SavePngClick();
    void ClearClick();

    QComboBox* XAxis;
    QSpinBox* Span;
    QCheckBox* AutoY;
    QDoubleSpinBox* YMin;
    QDoubleSpinBox* YMax;
    QPushButton* Pause;
    QPushButton* Clear;
    QPushButton* ExportCsv;
    QPushButton* SavePng;
    QSpinBox* Keep;
    QCheckBox* DecimalComma;
    QListWidget* Legend;
    QLabel* Readout;
    TPlotView* View;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Changed();
    void Frame();
    void UpdateLegend();
    // The legend's ticks, to the view.
    void ApplyShown();
    void ShowReadout();
    void ElideReadout();
    // The file to export to, proposed as "plot" in the last folder used; empty when cancelled.
    QString AskExportFile(const QString& suffix, const QString& filter);

    PlotServices services_;
    PlotModel model_;
    // What a paused view shows, held apart so that Keep, dropping the oldest
    // samples as new ones come, does not take them from under it.
    std::optional<PlotModel> held_;
    PlotFeed feed_;
    PlotParse parse_;
    QTimer frame_;
    // Where the view's right edge stays while paused.
    double pausedAt_ = 0;
    QString readout_;                  // in full; the label shows what fits
    QStringList hidden_;               // names of series hidden, also of those not come yet
    std::optional<bool> decimalComma_; // as the user chose it, if ever
    bool shown_ = false;               // once, so it has a place of its own
};

} // namespace lintrel::terminal
