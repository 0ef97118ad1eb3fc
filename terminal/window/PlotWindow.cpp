// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/PlotWindow.h"

#include "terminal/window/FlowLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lintrel::terminal {

namespace {

enum { kBySample = 0, kBySecond = 1 };

QIcon Swatch(const QColor& colour) {
    QPixmap pixmap(12, 12);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Ten significant digits, or a dash where the series holds no number at that sample.
QString Figure(double v) {
    return std::isnan(v) ? QStringLiteral("-") : QString::number(v, 'g', 10);
}

} // namespace

TPlotWindow::TPlotWindow(PlotServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Plot"));
    parse_.DecimalComma = services_.DecimalComma;
    // Closed from the keyboard too, whatever the window manager offers.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }

    XAxis = new QComboBox(this);
    XAxis->addItems({QStringLiteral("Sample number"), QStringLiteral("Time (s)")});
    XAxis->setToolTip(QStringLiteral("What the horizontal axis counts"));
    Span = new QSpinBox(this);
    Span->setRange(1, static_cast<int>(kLongestSpan));
    Span->setValue(static_cast<int>(kDefaultSpan[kBySample]));
    Span->setSuffix(QStringLiteral(" samples"));
    Span->setToolTip(QStringLiteral("How much of the newest data is in view"));
    AutoY = new QCheckBox(QStringLiteral("Auto Y"), this);
    AutoY->setChecked(true);
    AutoY->setToolTip(QStringLiteral("Fit the vertical axis to what is in view"));
    YMin = new QDoubleSpinBox(this);
    YMax = new QDoubleSpinBox(this);
    for (QDoubleSpinBox* box : {YMin, YMax}) {
        box->setRange(-1e12, 1e12);
        box->setDecimals(3);
        box->setEnabled(false);
        box->setMaximumWidth(110);
    }
    YMin->setToolTip(QStringLiteral("Bottom of the vertical axis"));
    YMax->setToolTip(QStringLiteral("Top of the vertical axis"));
    YMax->setValue(100);
    Pause = new QPushButton(QStringLiteral("Pause"), this);
    Pause->setCheckable(true);
    Pause->setToolTip(QStringLiteral("Hold the view still; samples keep being collected"));
    Clear = new QPushButton(QStringLiteral("Clear"), this);
    Clear->setToolTip(QStringLiteral("Forget every sample and series"));
    Keep = new QSpinBox(this);
    Keep->setRange(static_cast<int>(kLeastKeep), static_cast<int>(kMostKeep));
    Keep->setSingleStep(100'000);
    Keep->setValue(static_cast<int>(PlotModel::kDefaultCapacity));
    Keep->setSuffix(QStringLiteral(" samples"));
    Keep->setToolTip(QStringLiteral("How many samples of each series are kept; the oldest go first"));
    DecimalComma = new QCheckBox(QStringLiteral("Decimal comma"), this);
    DecimalComma->setChecked(parse_.DecimalComma);
    DecimalComma->setToolTip(
        QStringLiteral("Read 12,5 as twelve and a half (values then part at spaces, tabs or semicolons)"));
    ExportCsv = new QPushButton(QStringLiteral("Export CSV..."), this);
    ExportCsv->setToolTip(QStringLiteral("Save every kept sample as a table"));
    SavePng = new QPushButton(QStringLiteral("Save PNG..."), this);
    SavePng->setToolTip(QStringLiteral("Save the chart as a picture"));

    Readout = new QLabel(this);
    Readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // However many series it reads, it takes the width the window gives it.
    Readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Readout->installEventFilter(this);

    // The controls wrap onto as many lines as the width needs, so the window
    // can be narrow beside the terminal; those that go together stay together.
    auto* controls = new TFlowLayout(12, 4);
    const auto group = [&](std::initializer_list<QWidget*> widgets) {
        auto* box = new QWidget(this);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        for (QWidget* widget : widgets) {
            row->addWidget(widget);
        }
        controls->addWidget(box);
    };
    group({new QLabel(QStringLiteral("X:"), this), XAxis});
    group({new QLabel(QStringLiteral("Last"), this), Span});
    group({AutoY, YMin, YMax});
    group({new QLabel(QStringLiteral("Keep"), this), Keep});
    group({DecimalComma});
    group({Pause, Clear});
    group({ExportCsv, SavePng});

    auto* chart = new QWidget(this);
    View = new TPlotView(model_, chart);
    Legend = new QListWidget(chart);
    Legend->setFixedWidth(150);
    Legend->setToolTip(QStringLiteral("Untick a series to hide it"));
    auto* chartRow = new QHBoxLayout(chart);
    chartRow->setContentsMargins(0, 0, 0, 0);
    chartRow->addWidget(View, 1);
    chartRow->addWidget(Legend);
    controls->SetNarrowest(chart->minimumSizeHint().width());
    auto* column = new QVBoxLayout(this);
    column->addLayout(controls);
    column->addWidget(chart, 1);
    column->addWidget(Readout);
    resize(760, 460);

    frame_.setSingleShot(true);
    frame_.setInterval(16); // a frame: however fast lines come, one redraw
    connect(&frame_, &QTimer::timeout, this, [this] { Frame(); });
    connect(XAxis, &QComboBox::currentIndexChanged, this, [this](int axis) {
        const QSignalBlocker quiet(Span);
        Span->setSuffix(axis == kBySecond ? QStringLiteral(" s") : QStringLiteral(" samples"));
        Span->setValue(static_cast<int>(kDefaultSpan[axis]));
        Pause->setChecked(false);
        Changed();
    });
    connect(Span, &QSpinBox::valueChanged, this, [this] { Changed(); });
    connect(AutoY, &QCheckBox::toggled, this, [this](bool on) {
        YMin->setEnabled(!on);
        YMax->setEnabled(!on);
        Changed();
    });
    connect(YMin, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    connect(YMax, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    connect(Pause, &QPushButton::toggled, this, [this](bool paused) {
        Pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        if (paused) {
            const bool bySecond = XAxis->currentIndex() == kBySecond;
            pausedAt_ = bySecond ? (model_.Count() ? model_.Time(model_.Total() - 1) : 0.0)
                                 : static_cast<double>(model_.Total());
            held_.emplace(model_);
            View->SetModel(*held_);
        } else {
            View->SetModel(model_);
            held_.reset();
        }
        Changed();
    });
    connect(Clear, &QPushButton::clicked, this, [this] { ClearClick(); });
    connect(Keep, &QSpinBox::editingFinished, this, [this] {
        model_.SetCapacity(static_cast<std::size_t>(Keep->value()));
        Changed();
    });
    connect(DecimalComma, &QCheckBox::toggled, this, [this](bool on) {
        parse_.DecimalComma = on;
        decimalComma_ = on;
    });
    connect(ExportCsv, &QPushButton::clicked, this, [this] { ExportCsvClick(); });
    connect(SavePng, &QPushButton::clicked, this, [this] { SavePngClick(); });
    connect(Legend, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        hidden_.removeAll(item->text());
        if (item->checkState() != Qt::Checked) {
            hidden_.append(item->text());
        }
        ApplyShown();
    });
    View->OnHoverChanged = [this] { ShowReadout(); };
    Frame();
}

void TPlotWindow::Received(std::string_view chunk) {
    if (!isVisible()) {
        feed_.Skip({}, chunk);
        return;
    }
    Received({}, chunk, services_.Seconds());
}

void TPlotWindow::Received(std::string_view chunk, double seconds) {
    Received({}, chunk, seconds);
}

void TPlotWindow::Received(std::string_view source, std::string_view chunk, double seconds) {
    if (!isVisible()) {
        feed_.Skip(source, chunk);
        return;
    }
    if (feed_.Feed(model_, source, chunk, seconds, parse_)) {
        Changed();
    }
}

PlotSettings TPlotWindow::Settings() const {
    PlotSettings settings;
    if (shown_) {
        settings.Place = QRect(pos(), size());
    }
    settings.XAxis = XAxis->currentIndex() == kBySecond ? PlotAxis::Seconds : PlotAxis::Samples;
    settings.Span = static_cast<std::uint32_t>(Span->value());
    settings.Keep = static_cast<std::uint32_t>(Keep->value());
    settings.DecimalComma = decimalComma_;
    settings.Hidden = hidden_;
    return settings;
}

void TPlotWindow::Restore(const PlotSettings& settings) {
    XAxis->setCurrentIndex(settings.XAxis == PlotAxis::Seconds ? kBySecond : kBySample);
    Span->setValue(static_cast<int>(settings.Span)); // after the axis, which puts its own default
    Keep->setValue(static_cast<int>(settings.Keep));
    model_.SetCapacity(static_cast<std::size_t>(Keep->value()));
    if (settings.DecimalComma) {
        DecimalComma->setChecked(*settings.DecimalComma);
        decimalComma_ = settings.DecimalComma;
    }
    hidden_ = settings.Hidden;
    Changed();
}

void TPlotWindow::ClearClick() {
    model_.Clear();
    feed_.Clear();
    Pause->setChecked(false);
    Frame();
}

void TPlotWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shown_ = true;
    Changed();
}

void TPlotWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Closed (not minimised), it reads nothing more of the line it was in.
    if (!event->spontaneous()) {
        feed_.DropLines();
    }
}

// Only watches: the event still reaches the label. Setting the text here cannot widen the label,
// whose width ignores its contents.
bool TPlotWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Readout && event->type() == QEvent::Resize) {
        ElideReadout();
    }
    return QWidget::eventFilter(watched, event);
}

// A running timer is left alone. Restarting it on each call would put the redraw off for as long
// as chunks came less than 16 ms apart.
void TPlotWindow::Changed() {
    if (!frame_.isActive()) {
        frame_.start();
    }
}

void TPlotWindow::Frame() {
    UpdateLegend();
    const bool bySecond = XAxis->currentIndex() == kBySecond;
    TPlotView::Range range;
    range.Axis = bySecond ? PlotAxis::Seconds : PlotAxis::Samples;
    const double span = Span->value();
    double right;
    if (Pause->isChecked()) {
        right = pausedAt_;
    } else if (bySecond) {
        right = model_.Count() ? model_.Time(model_.Total() - 1) : 0.0;
    } else {
        right = static_cast<double>(model_.Total());
    }
    // With the origin at 2 s, the newest sample at 5 s and a span of 10, the view is 2 to 12
    // rather than -5 to 5. By samples, 300 of a span of 1000 show as 0 to 1000.
    if (bySecond && model_.Count() && right - span < model_.Origin()) {
        right = model_.Origin() + span; // the start fills the view from the left
    } else if (!bySecond && right < span) {
        right = span;
    }
    range.X0 = right - span;
    range.X1 = right;
    range.AutoY = AutoY->isChecked();
    range.Y0 = YMin->value();
    range.Y1 = YMax->value();
    View->SetRange(range);
    ShowReadout(); // the mouse may rest over a view that moved
}

void TPlotWindow::UpdateLegend() {
    const QSignalBlocker quiet(Legend);
    bool changed = false;
    for (std::size_t s = 0; s < model_.SeriesCount(); ++s) {
        const QString name = QString::fromUtf8(model_.Name(s));
        const int row = static_cast<int>(s);
        QListWidgetItem* item = row < Legend->count() ? Legend->item(row) : nullptr;
        if (item != nullptr && item->text() == name) {
            continue;
        }
        if (item == nullptr) {
            item = new QListWidgetItem(Swatch(TPlotView::SeriesColour(s)), name, Legend);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        } else if (item->checkState() != Qt::Checked && !hidden_.contains(name)) {
            // Renamed "port:name" as a second port came: hidden it stays.
            hidden_.append(name);
        }
        item->setText(name);
        // A series hidden once, in this run or an earlier one, comes hidden.
        item->setCheckState(hidden_.contains(name) ? Qt::Unchecked : Qt::Checked);
        changed = true;
    }
    while (Legend->count() > static_cast<int>(model_.SeriesCount())) {
        delete Legend->takeItem(Legend->count() - 1);
        changed = true;
    }
    if (changed) {
        ApplyShown();
    }
}

void TPlotWindow::ApplyShown() {
    std::vector<bool> shown;
    for (int i = 0; i < Legend->count(); ++i) {
        shown.push_back(Legend->item(i)->checkState() == Qt::Checked);
    }
    View->SetShown(std::move(shown));
}

void TPlotWindow::ShowReadout() {
    QString text = model_.Count() == 0 ? QStringLiteral("Waiting for lines of numbers from the port")
                                       : QStringLiteral("%1 samples kept, %2 series")
                                             .arg(QLocale().toString(static_cast<qulonglong>(model_.Count())))
                                             .arg(model_.SeriesCount());
    if (model_.Ignored() > 0) {
        text += QStringLiteral("; %1 values beyond 16 series not plotted")
                    .arg(QLocale().toString(static_cast<qulonglong>(model_.Ignored())));
    }
    // The counts above come from the live model, but the hovered sample must be read from the
    // model on screen, which is the copy while paused. Its time is shown from the origin: 14.0
    // with an origin of 12.5 reads 1.500 s.
    if (const std::optional<std::uint64_t> hover = View->Hovered()) {
        const PlotModel& shown = View->Model();
        text += QStringLiteral("   |   #%1  %2 s")
                    .arg(*hover)
                    .arg(shown.Time(*hover) - shown.Origin(), 0, 'f', 3);
        for (std::size_t s = 0; s < shown.SeriesCount(); ++s) {
            if (View->Shown(s)) {
                // Name and figure go in with one arg call, so a name that contains %2 is not
                // itself filled in.
                text += QStringLiteral("   %1 %2")
                            .arg(QString::fromUtf8(shown.Name(s)), Figure(shown.Value(s, *hover)));
            }
        }
    }
    readout_ = text;
    ElideReadout();
}

// Cuts from the full text kept in readout_, not from the label's own, so that widening the window
// brings the rest back.
void TPlotWindow::ElideReadout() {
    Readout->setText(
        Readout->fontMetrics().elidedText(readout_, Qt::ElideRight, Readout->contentsRect().width()));
}

// Returns an empty text when cancelled, and only a real choice changes the folder offered next
// time. With a single filter, the chosen one needs no reading.
QString TPlotWindow::AskExportFile(const QString& suffix, const QString& filter) {
    int chosenFilter = 0;
    const QString chosen = services_.AskSaveFileName(
        this, QDir(services_.Folder).filePath(QStringLiteral("plot") + suffix), {filter}, chosenFilter);
    if (!chosen.isEmpty()) {
        services_.Folder = QFileInfo(chosen).absolutePath();
    }
    return chosen;
}

void TPlotWindow::ExportCsvClick() {
    const QString chosen = AskExportFile(QStringLiteral(".csv"), QStringLiteral("CSV (*.csv)"));
    if (chosen.isEmpty()) {
        return;
    }
    // Cleared so that an error left by some earlier call is not given as the reason below.
    errno = 0;
    std::ofstream out(std::filesystem::path(chosen.toStdU16String()), std::ios::binary | std::ios::trunc);
    if (out) {
        // Writes the live model, even while the chart is paused on its copy.
        model_.WriteCsv(out);
        // Closing flushes the last buffered bytes, so a failure there is still caught by the check
        // that follows.
        out.close();
    }
    if (!out) {
        const std::string reason = errno != 0 ? std::strerror(errno) : "the disk refused the data";
        throw std::runtime_error("Cannot write \"" + chosen.toStdString() + "\": " + reason);
    }
}

void TPlotWindow::SavePngClick() {
    const QString chosen = AskExportFile(QStringLiteral(".png"), QStringLiteral("PNG (*.png)"));
    if (chosen.isEmpty()) {
        return;
    }
    // Draws at once, as a change may still be waiting for the timer.
    Frame();
    QImageWriter writer(chosen, "png");
    // The view's parent also holds the legend, so the picture includes the series' names and
    // colours.
    if (!writer.write(View->parentWidget()->grab().toImage())) {
        throw std::runtime_error("Cannot write \"" + chosen.toStdString() +
                                 "\": " + writer.errorString().toStdString());
    }
}

} // namespace lintrel::terminal
