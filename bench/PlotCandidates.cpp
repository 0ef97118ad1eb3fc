// SPDX-License-Identifier: GPL-3.0-or-later
// What drawing the plot costs with each candidate for drawing it: Qt Charts
// (fed every sample, or fed the pixel columns), QCustomPlot (fed every
// sample: it reduces them itself) and Lintrel's own QPainter view over its
// ring. Eight series gain 1,000 samples a second; each frame adds a frame's
// worth (17 samples) and draws the chart into a 700 x 400 picture. Printed:
// milliseconds per frame, with 1,000 samples in view and with 600,000 (ten
// minutes).
//
//   bench_plot_candidates   (built when Debian's qt6-charts-dev and
//                            libqcustomplot-dev are installed)

#include "terminal/plot/PlotModel.h"
#include "terminal/window/PlotView.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <qcustomplot.h>
#include <vector>

using namespace lintrel;

namespace {

constexpr int kSeries = 8;
constexpr int kPerFrame = 17; // 1,000 a second at 60 frames a second
constexpr int kWidth = 700, kHeight = 400;

double Reading(std::uint64_t i, int s) {
    return (s + 1) * 10 * std::sin(static_cast<double>(i) * 0.01 * (s + 1)) +
           std::sin(static_cast<double>(i) * 1.7);
}

// A candidate: told of new samples, then asked for a frame.
struct Candidate {
    std::function<void(std::uint64_t from, std::uint64_t to, std::uint64_t span)> Add;
    std::function<void()> Draw;
};

// Median milliseconds per frame once `span` samples are in view.
double Measure(const char* name, Candidate c, std::uint64_t span, int frames) {
    c.Add(0, span, span); // the view full
    c.Draw();
    std::vector<double> ms;
    std::uint64_t at = span;
    QElapsedTimer clock;
    for (int f = 0; f < frames; ++f) {
        clock.start();
        c.Add(at, at + kPerFrame, span);
        at += kPerFrame;
        c.Draw();
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%-38s %8llu in view: %8.2f ms a frame (worst %.1f)\n", name,
                static_cast<unsigned long long>(span), median, ms.back());
    return median;
}

void AddReadings(terminal::PlotModel& model, std::uint64_t from, std::uint64_t to) {
    terminal::PlotLine line;
    line.Is = terminal::PlotLine::Sample;
    line.Fields.resize(kSeries);
    for (std::uint64_t i = from; i < to; ++i) {
        for (int s = 0; s < kSeries; ++s) {
            line.Fields[static_cast<std::size_t>(s)].Value = Reading(i, s);
        }
        model.Add(line, static_cast<double>(i) / 1000);
    }
}

Candidate OwnView(terminal::PlotModel& model, std::unique_ptr<terminal::TPlotView>& view) {
    view = std::make_unique<terminal::TPlotView>(model, nullptr);
    view->resize(kWidth, kHeight);
    return {[&model, &view](std::uint64_t from, std::uint64_t to, std::uint64_t span) {
                AddReadings(model, from, to);
                terminal::TPlotView::Range range;
                range.X1 = static_cast<double>(to);
                range.X0 = range.X1 - static_cast<double>(span);
                view->SetRange(range);
            },
            [&view] { (void)view->grab(); }};
}

struct Charts {
    std::unique_ptr<QChartView> view;
    std::vector<QLineSeries*> series;
    QValueAxis* x = nullptr;
    QValueAxis* y = nullptr;
    QList<QPointF> buffer;
};

void MakeChart(Charts& c) {
    auto* chart = new QChart; // owned by the view
    for (int s = 0; s < kSeries; ++s) {
        auto* series = new QLineSeries(chart);
        chart->addSeries(series);
        c.series.push_back(series);
    }
    chart->createDefaultAxes();
    c.x = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).front());
    c.y = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).front());
    chart->legend()->hide();
    c.view = std::make_unique<QChartView>(chart);
    c.view->resize(kWidth, kHeight);
}

// Qt Charts fed every sample in view.
Candidate ChartsEverySample(Charts& c) {
    MakeChart(c);
    return {[&c](std::uint64_t from, std::uint64_t to, std::uint64_t span) {
                for (int s = 0; s < kSeries; ++s) {
                    QLineSeries* series = c.series[static_cast<std::size_t>(s)];
                    QList<QPointF> points = series->points();
                    for (std::uint64_t i = from; i < to; ++i) {
                        points.append(QPointF(static_cast<double>(i), Reading(i, s)));
                    }
                    if (static_cast<std::uint64_t>(points.size()) > span) {
                        points.erase(points.begin(),
                                     points.begin() + static_cast<qsizetype>(points.size() - span));
                    }
                    series->replace(points);
                }
                c.x->setRange(static_cast<double>(to - span), static_cast<double>(to));
                c.y->setRange(-90, 90);
            },
            [&c] { (void)c.view->grab(); }};
}

// Qt Charts fed the pixel columns the model reduces the samples to.
Candidate ChartsColumns(Charts& c, terminal::PlotModel& model) {
    MakeChart(c);
    return {[&c, &model](std::uint64_t from, std::uint64_t to, std::uint64_t span) {
                AddReadings(model, from, to);
                const double x0 = static_cast<double>(to - span), x1 = static_cast<double>(to);
                const auto bounds = model.ColumnBounds(terminal::PlotAxis::Samples, x0, x1, kWidth);
                for (int s = 0; s < kSeries; ++s) {
                    c.buffer.clear();
                    for (const terminal::PlotColumn& col :
                         model.Decimate(static_cast<std::size_t>(s), bounds)) {
                        const double x = x0 + (x1 - x0) * col.X / kWidth;
                        c.buffer << QPointF(x, col.First) << QPointF(x, col.Min) << QPointF(x, col.Max)
                                 << QPointF(x, col.Last);
                    }
                    c.series[static_cast<std::size_t>(s)]->replace(c.buffer);
                }
                c.x->setRange(x0, x1);
                c.y->setRange(-90, 90);
            },
            [&c] { (void)c.view->grab(); }};
}

// QCustomPlot fed every sample; it reduces what it draws on its own.
Candidate CustomPlot(std::unique_ptr<QCustomPlot>& plot) {
    plot = std::make_unique<QCustomPlot>();
    plot->resize(kWidth, kHeight);
    for (int s = 0; s < kSeries; ++s) {
        plot->addGraph();
    }
    return {[&plot](std::uint64_t from, std::uint64_t to, std::uint64_t span) {
                for (int s = 0; s < kSeries; ++s) {
                    QCPGraph* graph = plot->graph(s);
                    for (std::uint64_t i = from; i < to; ++i) {
                        graph->addData(static_cast<double>(i), Reading(i, s));
                    }
                    graph->data()->removeBefore(static_cast<double>(to - span));
                }
                plot->xAxis->setRange(static_cast<double>(to - span), static_cast<double>(to));
                plot->yAxis->setRange(-90, 90);
            },
            [&plot] {
                plot->replot(QCustomPlot::rpImmediateRefresh);
                (void)plot->grab();
            }};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // LINTREL_BENCH_ONLY=own|columns|custom|every runs one candidate.
    const QByteArray only = qgetenv("LINTREL_BENCH_ONLY");
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only == name; };
    for (const std::uint64_t span : {1'000ull, 600'000ull}) {
        if (wanted("own")) {
            terminal::PlotModel model;
            std::unique_ptr<terminal::TPlotView> view;
            Measure("own QPainter view over the ring", OwnView(model, view), span, 120);
        }
        if (wanted("columns")) {
            terminal::PlotModel model;
            Charts c;
            Measure("Qt Charts fed the pixel columns", ChartsColumns(c, model), span, 120);
        }
        if (wanted("custom")) {
            std::unique_ptr<QCustomPlot> plot;
            Measure("QCustomPlot fed every sample", CustomPlot(plot), span, span > 1000 ? 20 : 120);
        }
        if (wanted("every")) {
            Charts c;
            Measure("Qt Charts fed every sample", ChartsEverySample(c), span, span > 1000 ? 3 : 120);
        }
    }
    return 0;
}
