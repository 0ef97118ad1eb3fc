// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of a plot: each series drawn from its pixel columns (so a frame
// costs the columns on screen, not the samples behind them), axes with round
// numbers, and a readout of the sample under the mouse.
#pragma once

#include "terminal/plot/PlotModel.h"

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lintrel::terminal {

class TPlotView : public QWidget {
    Q_OBJECT
public:
    TPlotView(const PlotModel& model, QWidget* parent);
    // The samples drawn, which outlive the view's use of them.
    void SetModel(const PlotModel& model);
    const PlotModel& Model() const { return *model_; }

    struct Range {
        PlotAxis Axis = PlotAxis::Samples;
        double X0 = 0, X1 = 1; // sample numbers, or seconds as the model keeps them
        bool AutoY = true;
        double Y0 = 0, Y1 = 1; // when not automatic
    };
    void SetRange(const Range& range);
    const Range& CurrentRange() const { return range_; }
    void SetShown(std::vector<bool> shown);
    bool Shown(std::size_t series) const { return series >= shown_.size() || shown_[series]; }
    static QColor SeriesColour(std::size_t series);

    // The sample nearest to a point of the widget, if any is in view.
    std::optional<std::uint64_t> SampleAt(int x) const;
    // Frames painted since created.
    std::uint64_t Frames() const { return frames_; }

    // The sample under the mouse, read anew as the view moves under it.
    std::optional<std::uint64_t> Hovered() const;
    // The mouse moved, left, or the chart changed size under it.
    std::function<void()> OnHoverChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect PlotArea() const;

    const PlotModel* model_;
    Range range_;
    std::vector<bool> shown_;
    std::optional<int> mouseX_;
    std::uint64_t frames_ = 0;
};

// Round steps for an axis over [lo, hi] with about `count` ticks; any finite
// range, up to the whole of a double's.
std::vector<double> AxisTicks(double lo, double hi, int count);

} // namespace lintrel::terminal
