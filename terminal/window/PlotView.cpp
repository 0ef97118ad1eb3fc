// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/PlotView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>

namespace lintrel::terminal {

namespace {

constexpr int kLeft = 64, kRight = 12, kTop = 10, kBottom = 24;

QString TickText(double value, double step) {
    const int decimals = step >= 1 ? 0 : std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    // Steps finer than nine decimals would print every tick alike in a fixed form.
    if (std::abs(value) >= 1e7 || (value != 0 && std::abs(value) < 1e-4) || step < 1e-9) {
        return QString::number(value, 'g', 4);
    }
    return QString::number(value, 'f', decimals);
}

// "-1.5e+308" as "-1.5e308", "5e-07" as "5e-7".
QString ShortExponent(QString text) {
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    if (e < 0) {
        return text;
    }
    qsizetype at = e + 1;
    if (at < text.size() && text[at] == QLatin1Char('+')) {
        text.remove(at, 1);
    } else if (at < text.size() && text[at] == QLatin1Char('-')) {
        ++at;
    }
    while (at + 1 < text.size() && text[at] == QLatin1Char('0')) {
        text.remove(at, 1);
    }
    return text;
}

// A tick's text in its place, never cut: a label cut at its sign reads as
// another value. Too wide, it is written shorter, then smaller.
void DrawTick(QPainter& p, const QRect& rect, int flags, QString text) {
    if (p.fontMetrics().horizontalAdvance(text) > rect.width()) {
        text = ShortExponent(text);
    }
    const int wide = p.fontMetrics().horizontalAdvance(text);
    if (wide <= rect.width()) {
        p.drawText(rect, flags, text);
        return;
    }
    p.save();
    QFont smaller = p.font();
    const double share = static_cast<double>(rect.width()) / wide;
    if (smaller.pointSizeF() > 0) {
        smaller.setPointSizeF(smaller.pointSizeF() * share);
    } else {
        smaller.setPixelSize(std::max(1, static_cast<int>(smaller.pixelSize() * share)));
    }
    p.setFont(smaller);
    p.drawText(rect, flags, text);
    p.restore();
}

} // namespace

std::vector<double> AxisTicks(double lo, double hi, int count) {
    std::vector<double> ticks;
    if (!(hi > lo) || count < 1 || !std::isfinite(lo) || !std::isfinite(hi)) {
        return ticks;
    }
    constexpr double kMax = std::numeric_limits<double>::max();
    // Each end divided first: hi - lo itself overflows for a range across zero near the limits.
    const double raw = std::min(hi / count - lo / count, kMax);
    if (!(raw >= std::numeric_limits<double>::min())) {
        // Finer than a double's normal steps: its two ends are all it can mark.
        return {lo, hi};
    }
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (!std::isfinite(m * power)) {
            break;
        }
        step = m * power;
        if (step >= raw) {
            break;
        }
    }
    // Ticks counted in steps, not summed, so they neither overflow nor drift.
    const double first = std::ceil(lo / step);
    const double last = std::floor(hi / step + 1e-9);
    for (double k = first; k <= last && ticks.size() < 100; ++k) {
        const double t = k * step;
        if (ticks.empty() || t > ticks.back()) {
            ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
        }
        if (k + 1 == k) {
            break; // steps finer than the values' precision
        }
    }
    return ticks;
}

TPlotView::TPlotView(const PlotModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 160);
}

QColor TPlotView::SeriesColour(std::size_t series) {
    // Told apart on white, and by most colour-blind eyes for the first eight.
    static const QColor colours[] = {
        QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
        QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
        QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f), QColor(0xbc, 0xbd, 0x22),
        QColor(0x17, 0xbe, 0xcf), QColor(0x00, 0x00, 0x80), QColor(0x80, 0x00, 0x00),
        QColor(0x00, 0x64, 0x00), QColor(0xb8, 0x86, 0x0b), QColor(0x4b, 0x00, 0x82),
        QColor(0x00, 0x00, 0x00)};
    return colours[series % std::size(colours)];
}

void TPlotView::SetModel(const PlotModel& model) {
    model_ = &model;
    update();
}

void TPlotView::SetRange(const Range& range) {
    range_ = range;
    update();
}

std::optional<std::uint64_t> TPlotView::Hovered() const {
    const QRect area = PlotArea();
    if (!mouseX_ || *mouseX_ < area.left() || *mouseX_ > area.right()) {
        return std::nullopt;
    }
    return SampleAt(*mouseX_);
}

void TPlotView::SetShown(std::vector<bool> shown) {
    shown_ = std::move(shown);
    update();
}

QRect TPlotView::PlotArea() const {
    return rect().adjusted(kLeft, kTop, -kRight, -kBottom);
}

std::optional<std::uint64_t> TPlotView::SampleAt(int x) const {
    const QRect area = PlotArea();
    if (model_->Count() == 0 || area.width() <= 0) {
        return std::nullopt;
    }
    const double at = range_.X0 + (range_.X1 - range_.X0) * (x - area.left() + 0.5) / area.width();
    std::uint64_t sample;
    if (range_.Axis == PlotAxis::Samples) {
        sample = static_cast<std::uint64_t>(std::clamp(std::round(at), static_cast<double>(model_->First()),
                                                       static_cast<double>(model_->Total() - 1)));
    } else {
        sample = std::min(model_->FirstAtOrAfter(at), model_->Total() - 1);
        if (sample > model_->First() && at - model_->Time(sample - 1) < model_->Time(sample) - at) {
            --sample;
        }
    }
    return sample;
}

void TPlotView::paintEvent(QPaintEvent*) {
    ++frames_;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QRect area = PlotArea();
    if (area.width() <= 0 || area.height() <= 0) {
        return;
    }
    // Every shown series reduced to the columns of the area.
    const auto bounds = model_->ColumnBounds(range_.Axis, range_.X0, range_.X1, area.width());
    std::vector<std::pair<std::size_t, std::vector<PlotColumn>>> drawn;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::size_t s = 0; s < model_->SeriesCount(); ++s) {
        if (!Shown(s)) {
            continue;
        }
        auto columns = model_->Decimate(s, bounds);
        for (const PlotColumn& c : columns) {
            if (!c.Gap) {
                lo = std::min(lo, c.Min);
                hi = std::max(hi, c.Max);
            }
        }
        drawn.emplace_back(s, std::move(columns));
    }
    double y0 = range_.Y0, y1 = range_.Y1;
    if (range_.AutoY) {
        if (!(hi >= lo)) {
            lo = 0, hi = 1;
        }
        // In halves, and kept finite: values near the limits of a double are values too.
        constexpr double kMax = std::numeric_limits<double>::max();
        const double pad = hi > lo ? (hi / 2 - lo / 2) * 0.1 : std::max(std::abs(hi) * 0.1, 1.0);
        y0 = std::max(lo - pad, -kMax);
        y1 = std::min(hi + pad, kMax);
    }
    if (!(y1 > y0)) {
        y1 = y0 + 1;
    }
    // A place as a share of the range first, so that neither a range wider
    // than a double holds (measured in halves) nor a tiny one overflows.
    const bool wide = !std::isfinite(y1 - y0);
    const auto py = [&, height = static_cast<double>(area.height())](double v) {
        const double share = wide ? (v / 2 - y0 / 2) / (y1 / 2 - y0 / 2) : (v - y0) / (y1 - y0);
        return std::clamp(area.bottom() + 1 - share * height, -1e6, 1e6);
    };

    // Grid and axes.
    const QColor grid = palette().color(QPalette::Mid).lighter(150);
    const QColor text = palette().color(QPalette::Text);
    p.setPen(grid);
    const double xOrigin = range_.Axis == PlotAxis::Seconds ? model_->Origin() : 0.0;
    const auto yTicks = AxisTicks(y0, y1, std::max(2, area.height() / 40));
    const auto xTicks = AxisTicks(range_.X0 - xOrigin, range_.X1 - xOrigin, std::max(2, area.width() / 90));
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
    const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
    const double xScale = area.width() / (range_.X1 - range_.X0);
    for (const double t : yTicks) {
        const int y = static_cast<int>(std::lround(py(t)));
        p.setPen(grid);
        p.drawLine(area.left(), y, area.right(), y);
        p.setPen(text);
        DrawTick(p, QRect(0, y - 10, kLeft - 6, 20), Qt::AlignRight | Qt::AlignVCenter, TickText(t, yStep));
    }
    const QFontMetrics metrics = p.fontMetrics();
    for (const double t : xTicks) {
        const int x = area.left() + static_cast<int>(std::lround((t + xOrigin - range_.X0) * xScale));
        p.setPen(grid);
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(text);
        // Centred under its tick, but moved in where that would cut it at the edge.
        const QString label = TickText(t, xStep);
        const int w = metrics.horizontalAdvance(label) + 2;
        const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
        p.drawText(QRect(left, area.bottom() + 4, w, kBottom - 4), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(area.adjusted(0, 0, -1, -1));

    // The series: each column's first, extremes and last, joined to the next.
    p.setClipRect(area);
    // Smooth lines where samples are few; where a column holds many, the
    // line is a run of vertical strokes that smoothing only makes slow.
    const double perColumn =
        bounds.size() > 1 ? static_cast<double>(bounds.back() - bounds.front()) / area.width() : 0;
    p.setRenderHint(QPainter::Antialiasing, perColumn < 3);
    QPolygonF line;
    const auto flush = [&] {
        if (line.size() == 1) {
            p.drawPoint(line.front());
        } else if (line.size() > 1) {
            p.drawPolyline(line);
        }
        line.clear();
    };
    for (const auto& [s, columns] : drawn) {
        // A cosmetic pen: Qt's fast line drawer, where a wider one goes through the stroker.
        QPen pen(SeriesColour(s), 1);
        pen.setCosmetic(true);
        p.setPen(pen);
        if (perColumn < 3) {
            // Few samples: each at its own place, so the line is the data's own.
            for (std::uint64_t k = bounds.front(); k < bounds.back(); ++k) {
                const double v = model_->Value(s, k);
                if (!std::isfinite(v)) {
                    if (std::isnan(v) && !PlotModel::IsAbsent(v)) {
                        flush();
                    }
                    continue;
                }
                const double at = range_.Axis == PlotAxis::Samples ? static_cast<double>(k) : model_->Time(k);
                line << QPointF(area.left() + (at - range_.X0) * xScale, py(v));
            }
            flush();
            continue;
        }
        for (const PlotColumn& c : columns) {
            if (c.Gap) {
                flush();
                continue;
            }
            const double x = area.left() + c.X + 0.5;
            line << QPointF(x, py(c.First));
            if (c.Min != c.Max) {
                line << QPointF(x, py(c.Min)) << QPointF(x, py(c.Max));
            }
            if (c.Last != c.First || c.Min != c.Max) {
                line << QPointF(x, py(c.Last));
            }
        }
        flush();
    }
    // The sample under the mouse.
    if (const std::optional<std::uint64_t> hover = Hovered()) {
        const double at =
            range_.Axis == PlotAxis::Samples ? static_cast<double>(*hover) : model_->Time(*hover);
        const double x = area.left() + (at - range_.X0) * xScale;
        p.setPen(QPen(text, 1, Qt::DotLine));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        for (std::size_t s = 0; s < model_->SeriesCount(); ++s) {
            const double v = model_->Value(s, *hover);
            if (Shown(s) && std::isfinite(v)) {
                p.setPen(Qt::NoPen);
                p.setBrush(SeriesColour(s));
                p.drawEllipse(QPointF(x, py(v)), 3.5, 3.5);
            }
        }
    }
}

void TPlotView::mouseMoveEvent(QMouseEvent* event) {
    mouseX_ = static_cast<int>(event->position().x());
    update();
    if (OnHoverChanged) {
        OnHoverChanged();
    }
}

void TPlotView::leaveEvent(QEvent*) {
    mouseX_.reset();
    update();
    if (OnHoverChanged) {
        OnHoverChanged();
    }
}

void TPlotView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resized chart puts another sample under a mouse that has not moved.
    if (mouseX_ && OnHoverChanged) {
        OnHoverChanged();
    }
}

} // namespace lintrel::terminal
