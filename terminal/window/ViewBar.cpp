// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/ViewBar.h"

#include "terminal/window/FlowLayout.h"

namespace lintrel::terminal {

TViewBar::TViewBar(QWidget* parent) : QWidget(parent) {
    auto* row = new TFlowLayout(this, 8);
    row->setContentsMargins(9, 2, 9, 2);
    Ansi = new QCheckBox(QStringLiteral("ANSI"), this);
    Ansi->setToolTip(
        QStringLiteral("Escape sequences: colours and styles shown, every other sequence hidden.\n"
                       "Saved logs keep the bytes as always."));
    Utf8 = new QCheckBox(QStringLiteral("UTF-8"), this);
    Utf8->setToolTip(QStringLiteral("Bytes 128 to 255 read as UTF-8 (an invalid byte shows as <FF>);\n"
                                    "the transmit box sends UTF-8 too"));
    Controls = new QCheckBox(QStringLiteral("Control bytes"), this);
    Controls->setToolTip(QStringLiteral("Control bytes shown as <02> instead of a space"));
    LineTimes = new QCheckBox(QStringLiteral("Time every line"), this);
    LineTimes->setToolTip(
        QStringLiteral("The time each line began, beside it (instead of Show Rx Clock's header).\n"
                       "Save Log's \"Log with times\" saves them too."));
    FindButton = new QToolButton(this);
    FindButton->setText(QStringLiteral("Find..."));
    FindButton->setToolTip(
        QStringLiteral("Find in the receive log (Ctrl+F; Ctrl+Shift+F while keys go to the device)"));
    PlotButton = new QToolButton(this);
    PlotButton->setText(QStringLiteral("Plot..."));
    PlotButton->setToolTip(QStringLiteral("Plot the numbers in received lines, in a window of their own"));
    for (QWidget* w : std::initializer_list<QWidget*>{Ansi, Utf8, Controls, LineTimes}) {
        row->addWidget(w);
    }
    row->AlignRestRight();
    row->addWidget(PlotButton);
    row->addWidget(FindButton);
    for (QCheckBox* box : {Ansi, Utf8, Controls}) {
        connect(box, &QCheckBox::toggled, this, [this] {
            if (OnChanged) {
                OnChanged();
            }
        });
    }
    connect(LineTimes, &QCheckBox::toggled, this, [this](bool on) {
        if (OnLineTimes) {
            OnLineTimes(on);
        }
    });
    connect(PlotButton, &QToolButton::clicked, this, [this] {
        if (OnPlot) {
            OnPlot();
        }
    });
    connect(FindButton, &QToolButton::clicked, this, [this] {
        if (OnFind) {
            OnFind();
        }
    });
}

int TViewBar::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

ViewOptions TViewBar::Options() const {
    // The values are matched by position, so their order must follow ViewOptions.
    return {Ansi->isChecked(), Utf8->isChecked(), Controls->isChecked()};
}

// Qt emits toggled only on a change, so OnChanged runs once per box that differs. Going from all
// off to ANSI and UTF-8 on, it runs twice, and the first run still sees UTF-8 off. LineTimes is
// left alone.
void TViewBar::SetOptions(const ViewOptions& options) {
    Ansi->setChecked(options.Ansi);
    Utf8->setChecked(options.Utf8);
    Controls->setChecked(options.ShowControls);
}

} // namespace lintrel::terminal
