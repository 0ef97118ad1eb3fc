// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/LineState.h"

#include "serial/DeviceTypes.h"

namespace lintrel::terminal {

namespace {

// Draws the serial line's state in a small fixed block: four input lamps on top, the two output
// toggles below them, and four error counts at the bottom. The constructor builds the controls and
// puts them in the unknown state through the same setters the window calls later. State comes in
// through those setters, and a user's press goes out through OnDtr and OnRts. The lamps, their
// names, tips and status bits are separate arrays joined by index, so their order must stay the
// same everywhere.
constexpr int kWidth = 90;
constexpr int kLampWidth = 22;
constexpr int kRow = 16;

const char* const kLampNames[] = {"CTS", "DSR", "DCD", "RI"};
const char* const kLampTips[] = {"Clear To Send", "Data Set Ready", "Data Carrier Detect (carrier)",
                                 "Ring Indicator"};

// No value gives a dashed grey lamp, so that an unknown line does not look like one that is off.
QString LampStyle(std::optional<bool> lit) {
    if (!lit) {
        return QStringLiteral("color: #a0a0a0; border: 1px dashed #c0c0c0; border-radius: 3px;");
    }
    return *lit ? QStringLiteral(
                      "color: white; background: #1f9d3a; border: 1px solid #16782c; border-radius: 3px;")
                : QStringLiteral(
                      "color: #505050; background: #dedede; border: 1px solid #c4c4c4; border-radius: 3px;");
}

QFont SmallBold(const QFont& base) {
    QFont font = base;
    font.setPixelSize(9);
    font.setBold(true);
    return font;
}

} // namespace

TLineState::TLineState(QWidget* parent) : QWidget(parent) {
    const QFont small = SmallBold(font());
    // Four cells of 22 pixels take 88 of the 90; the one pixel left off each lamp is the gap
    // between neighbours.
    for (int i = 0; i < 4; ++i) {
        auto* lamp = new QLabel(QString::fromLatin1(kLampNames[i]), this);
        lamp->setGeometry(i * kLampWidth, 0, kLampWidth - 1, kRow - 1);
        lamp->setAlignment(Qt::AlignCenter);
        lamp->setFont(small);
        lamps_[static_cast<std::size_t>(i)] = lamp;
    }
    const auto toggle = [&](const char* name, int left) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setFont(small);
        button->setGeometry(left, kRow + 1, kWidth / 2 - 2, kRow + 1);
        button->setFocusPolicy(Qt::TabFocus);
        // A raised output line is lit in amber: the lines we drive, apart from the green ones we watch.
        button->setStyleSheet(QStringLiteral(
            "QToolButton { color: #303030; background: #f2f2f2; border: 1px solid #a8a8a8; border-radius: "
            "3px; }"
            "QToolButton:checked { color: white; background: #d98200; border: 1px solid #a86500; }"
            "QToolButton:disabled { color: #a0a0a0; background: transparent; border: 1px dashed #c0c0c0; }"));
        return button;
    };
    Dtr = toggle("DTR", 0);
    Rts = toggle("RTS", kWidth / 2);
    Dtr->setToolTip(QStringLiteral("Data Terminal Ready: press to raise or lower it"));
    // The clicked signal comes from a user's press and not from setChecked, so SetOutputs can move
    // the toggle without the change being sent back to the port.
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
    // The counts, one cell under each lamp: its name small, its number below.
    QFont tiny = small;
    tiny.setPixelSize(8);
    tiny.setBold(false);
    const char* const names[] = {"FE", "PE", "OE", "BK"};
    for (int i = 0; i < 4; ++i) {
        auto* name = new QLabel(QString::fromLatin1(names[i]), this);
        name->setFont(tiny);
        name->setAlignment(Qt::AlignCenter);
        name->setGeometry(i * kLampWidth, 2 * kRow + 3, kLampWidth - 1, 9);
        name->setStyleSheet(QStringLiteral("color: #707070;"));
        auto* count = new QLabel(this);
        count->setFont(small);
        count->setAlignment(Qt::AlignCenter);
        count->setGeometry(i * kLampWidth, 2 * kRow + 12, kLampWidth - 1, 12);
        countLabels_[static_cast<std::size_t>(i)] = count;
    }
    resize(kWidth, 2 * kRow + 24);
    // These calls give the lamps, toggles and counts their first look; the labels have no style or
    // tip before them.
    SetInputs(std::nullopt);
    SetOutputs(std::nullopt, std::nullopt);
    SetCounts({});
}

void TLineState::SetInputs(std::optional<std::uint32_t> status) {
    const std::uint32_t bits[] = {serial::kMsCtsOn, serial::kMsDsrOn, serial::kMsRlsdOn, serial::kMsRingOn};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<bool> lit = status ? std::optional((*status & bits[i]) != 0) : std::nullopt;
        // A lamp is restyled when its state changes. The style sheet test lets the first call
        // through: lit_ starts as none, which equals the unknown state being set, and the lamp
        // would otherwise stay unstyled.
        if (lit == lit_[i] && !lamps_[i]->styleSheet().isEmpty()) {
            continue;
        }
        lit_[i] = lit;
        lamps_[i]->setStyleSheet(LampStyle(lit));
        lamps_[i]->setToolTip(QString::fromLatin1(kLampTips[i]) +
                              (!lit   ? QStringLiteral(": unknown (the port is closed or has no modem lines)")
                               : *lit ? QStringLiteral(": on")
                                      : QStringLiteral(": off")));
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

// The array is indexed by the Count enum, and the cells were made in that same order. The tip
// carries the full numbers, since the cells may show shortened ones.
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
                                                      : QStringLiteral("color: #505050;"));
        countLabels_[i]->setToolTip(tip);
    }
}

} // namespace lintrel::terminal
