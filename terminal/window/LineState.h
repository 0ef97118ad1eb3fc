// SPDX-License-Identifier: GPL-3.0-or-later
// The line's state under the buttons: the modem inputs as lamps, DTR and RTS
// as toggles, and the line errors counted since the port opened.
#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace lintrel::terminal {

class TLineState : public QWidget {
    Q_OBJECT
public:
    explicit TLineState(QWidget* parent = nullptr);

    // The modem inputs (serial kMs* bits); none: the port has no modem lines, or is closed.
    void SetInputs(std::optional<std::uint32_t> status);
    // The output lines; none: they cannot be set (no modem lines, or the port is closed).
    // RTS under handshake is the driver's, and shown but not offered.
    void SetOutputs(std::optional<bool> dtr, std::optional<bool> rts, bool rtsHandshake = false);
    // The line errors counted since the port opened: framing, parity, overrun, break.
    void SetCounts(const std::array<std::uint64_t, 4>& counts);

    enum Count { Framing, Parity, Overrun, Break };
    std::uint64_t Counted(Count kind) const { return counts_[kind]; }
    // A count as its cell shows it: up to four characters.
    static QString Short(std::uint64_t count);
    // Lamps: CTS, DSR, DCD, RI.
    enum Lamp { Cts, Dsr, Dcd, Ri };
    std::optional<bool> Lit(Lamp lamp) const { return lit_[lamp]; }

    QToolButton* Dtr;
    QToolButton* Rts;
    std::function<void(bool raised)> OnDtr;
    std::function<void(bool raised)> OnRts;

private:
    std::array<QLabel*, 4> lamps_{};
    std::array<std::optional<bool>, 4> lit_{};
    std::array<QLabel*, 4> countLabels_{};
    std::array<std::uint64_t, 4> counts_{};
};

} // namespace lintrel::terminal
