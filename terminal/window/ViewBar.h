// SPDX-License-Identifier: GPL-3.0-or-later
// The row under the send row: how received bytes are shown (escape
// sequences as colours, UTF-8, control bytes), a time on every line, and Find.
#pragma once

#include "terminal/log/Decorate.h"

#include <QCheckBox>
#include <QToolButton>
#include <QWidget>
#include <functional>

namespace lintrel::terminal {

class TViewBar : public QWidget {
    Q_OBJECT
public:
    explicit TViewBar(QWidget* parent);

    // Its height at `width`: the switches go on to more lines when the window is narrow.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    ViewOptions Options() const;
    void SetOptions(const ViewOptions& options);
    bool LineTimesOn() const { return LineTimes->isChecked(); }

    QCheckBox* Ansi;
    QCheckBox* Utf8;
    QCheckBox* Controls;
    QCheckBox* LineTimes;
    QToolButton* FindButton;
    QToolButton* PlotButton;

    std::function<void()> OnChanged;
    std::function<void(bool on)> OnLineTimes;
    std::function<void()> OnFind;
    std::function<void()> OnPlot;
};

} // namespace lintrel::terminal
