// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/LineState.h"

#include "serial/DeviceTypes.h"

#include <QGridLayout>
#include <algorithm>

namespace lintrel::terminal {

namespace {

const char* const kLampNames[] = {"CTS", "DSR", "DCD", "RI"};
const char* const kLampTips[] = {"Clear To Send", "Data Set Ready", "Data Carrier Detect (carrier)",
                                 "Ring Indicator"};

QString LampStyle(std::optional<bool> lit) {
    if (!lit) {
        return QStringLiteral("color: #606060; border: 1px dashed #a0a0a0; border-radius: 3px;");
    }
    return *lit ? QStringLiteral(
                      "color: white; background: #1a7f31; border: 1px solid #13622a; border-radius: 3px;")
                : QStringLiteral(
                      "color: #303030; background: #dedede; border: 1px solid #b8b8b8; border-radius: 3px;");
}

// The captions are small to fit the column, but never below what reads.
QFont Small(const QFont& base, bool bold) {
    QFont font = base;
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.9));
    font.setBold(bold);
    return font;
}

} // namespace

TLineState::TLineState(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Line state"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(1);
    grid->setVerticalSpacing(2);
    const QFont bold = Small(font(), true);
    for (int i = 0; i < 4; ++i) {
        auto* lamp = new QLabel(QString::fromLatin1(kLampNames[i]), this);
        lamp->setAlignment(Qt::AlignCenter);
        lamp->setFont(Small(font(), false)); // bold fills the lamp edge to edge
        grid->addWidget(lamp, 0, i);
        lamps_[static_cast<std::size_t>(i)] = lamp;
    }
    const auto toggle = [&](const char* name, int column) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setFont(bold);
        button->setFocusPolicy(Qt::TabFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A raised output line is lit in amber: the lines we drive, apart from the green ones we watch.
        button->setStyleSheet(QStringLiteral(
            "QToolButton { color: #202020; background: #f2f2f2; border: 1px solid #909090; border-radius: "
            "3px; }"
            "QToolButton:checked { color: white; background: #b86e00; border: 1px solid #8a5200; }"
            "QToolButton:disabled { color: #707070; background: transparent; border: 1px dashed #a0a0a0; }"
            "QToolButton:focus { border: 2px solid #2a62c9; }"));
        grid->addWidget(button, 1, column, 1, 2);
        return button;
    };
    Dtr = toggle("DTR", 0);
    Rts = toggle("RTS", 2);
    Dtr->setAccessibleName(QStringLiteral("DTR (Data Terminal Ready)"));
    Rts->setAccessibleName(QStringLiteral("RTS (Request To Send)"));
    Dtr->setToolTip(QStringLiteral("Data Terminal Ready: press to raise or lower it"));
    connect(Dtr, &QToolButton::clicked, this, [this](bool on) {
        if (OnDtr) {
            OnDtr(on);
        }
    });
    connect(Rts, &QToolButton::clicked, this, [this](bool on) {
        if (OnRts) {
            OnRts(on);
        }
    });
    // The counts, one cell under each lamp: its name, its number below.
    const QFont plain = Small(font(), false);
    const char* const names[] = {"FE", "PE", "OE", "BK"};
    for (int i = 0; i < 4; ++i) {
        auto* name = new QLabel(QString::fromLatin1(names[i]), this);
        name->setFont(plain);
        name->setAlignment(Qt::AlignCenter);
        name->setStyleSheet(QStringLiteral("color: #404040;"));
        grid->addWidget(name, 2, i);
        auto* count = new QLabel(this);
        count->setFont(bold);
        count->setAlignment(Qt::AlignCenter);
        grid->addWidget(count, 3, i);
        countLabels_[static_cast<std::size_t>(i)] = count;
    }
    SetInputs(std::nullopt);
    SetOutputs(std::nullopt, std::nullopt);
    SetCounts({});
}

void TLineState::SetInputs(std::optional<std::uint32_t> status) {
    const std::uint32_t bits[] = {serial::kMsCtsOn, serial::kMsDsrOn, serial::kMsRlsdOn, serial::kMsRingOn};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<bool> lit = status ? std::optional((*status & bits[i]) != 0) : std::nullopt;
        if (lit == lit_[i] && !lamps_[i]->styleSheet().isEmpty()) {
            continue;
        }
        lit_[i] = lit;
        lamps_[i]->setStyleSheet(LampStyle(lit));
        lamps_[i]->setToolTip(QString::fromLatin1(kLampTips[i]) +
                              (!lit   ? QStringLiteral(": unknown (the port is closed or has no modem lines)")
                               : *lit ? QStringLiteral(": on")
                                      : QStringLiteral(": off")));
        lamps_[i]->setAccessibleName(lamps_[i]->toolTip());
    }
}

// An absent value disables the toggle and shows it as not raised. Under the handshake RTS is
// disabled too, but it still shows the state it was given.
void TLineState::SetOutputs(std::optional<bool> dtr, std::optional<bool> rts, bool rtsHandshake) {
    Dtr->setEnabled(dtr.has_value());
    Dtr->setChecked(dtr.value_or(false));
    Rts->setEnabled(rts.has_value() && !rtsHandshake);
    Rts->setChecked(rts.value_or(false));
    Rts->setToolTip(rtsHandshake ? QStringLiteral("Request To Send: driven by RTS/CTS flow control")
                                 : QStringLiteral("Request To Send: press to raise or lower it"));
}

// Division drops the remainder: 9999 stays "9999", 10000 becomes "10k", 999999 becomes "999k" and
// 1000000 becomes "1M". The cap at 999M keeps the text within its cell.
QString TLineState::Short(std::uint64_t count) {
    if (count < 10000) {
        return QString::number(count);
    }
    if (count < 1000000) {
        return QString::number(count / 1000) + QLatin1Char('k');
    }
    return QString::number(std::min<std::uint64_t>(count / 1000000, 999)) + QLatin1Char('M');
}

void TLineState::SetCounts(const std::array<std::uint64_t, 4>& counts) {
    counts_ = counts;
    const QString tip = QStringLiteral("Line errors since the port opened: %1 framing (FE), %2 parity (PE), "
                                       "%3 overrun (OE), %4 break (BK)")
                            .arg(counts_[Framing])
                            .arg(counts_[Parity])
                            .arg(counts_[Overrun])
                            .arg(counts_[Break]);
    for (std::size_t i = 0; i < 4; ++i) {
        countLabels_[i]->setText(Short(counts_[i]));
        countLabels_[i]->setStyleSheet(counts_[i] > 0 ? QStringLiteral("color: #b00000;")
                                                      : QStringLiteral("color: #303030;"));
        countLabels_[i]->setToolTip(tip);
        static const char* const kWhat[] = {"Framing errors", "Parity errors", "Overruns", "Breaks"};
        countLabels_[i]->setAccessibleName(
            QStringLiteral("%1: %2").arg(QString::fromLatin1(kWhat[i])).arg(counts_[i]));
    }
}

} // namespace lintrel::terminal
