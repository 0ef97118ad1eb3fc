// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/FindBar.h"

#include "terminal/window/ByteText.h"
#include "terminal/window/RxMemo.h"

#include "terminal/window/FlowLayout.h"
#include <QEvent>

#include <QKeyEvent>
#include <QScrollBar>

namespace lintrel::terminal {

TFindBar::TFindBar(TRxMemo* log) : QFrame(log), log_(log) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // On two lines where the log is narrow: the field keeps room to type in.
    auto* row = new TFlowLayout(this, 3);
    row->setContentsMargins(4, 2, 2, 2);
    Pattern = new QLineEdit(this);
    Pattern->setPlaceholderText(QStringLiteral("Find"));
    Pattern->setClearButtonEnabled(true);
    Pattern->setMinimumWidth(fontMetrics().averageCharWidth() * 18);
    Pattern->setAccessibleName(QStringLiteral("Find"));
    Pattern->setToolTip(QStringLiteral("Text to find in the receive log (or bytes in hex, with Hex)"));
    HexBytes = new QCheckBox(QStringLiteral("Hex"), this);
    HexBytes->setToolTip(QStringLiteral("Find bytes given in hex: 0D 0A"));
    MatchCase = new QCheckBox(QStringLiteral("Aa"), this);
    MatchCase->setToolTip(QStringLiteral("Match case"));
    auto* previous = new QToolButton(this);
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(QStringLiteral("Previous (Shift+Enter, Shift+F3)"));
    previous->setAccessibleName(QStringLiteral("Previous match"));
    auto* next = new QToolButton(this);
    next->setArrowType(Qt::DownArrow);
    next->setToolTip(QStringLiteral("Next (Enter, F3)"));
    next->setAccessibleName(QStringLiteral("Next match"));
    count_ = new QLabel(this);
    count_->setMinimumWidth(90);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(QStringLiteral("Close (Esc)"));
    close->setAccessibleName(QStringLiteral("Close Find"));
    row->addWidget(Pattern);
    row->addWidget(HexBytes);
    row->addWidget(MatchCase);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(count_);
    row->addWidget(close);

    slices_.setInterval(0);
    connect(&slices_, &QTimer::timeout, this, [this] { Slice(); });
    connect(Pattern, &QLineEdit::textChanged, this, [this] { Restart(); });
    connect(HexBytes, &QCheckBox::toggled, this, [this] { Restart(); });
    connect(MatchCase, &QCheckBox::toggled, this, [this] { Restart(); });
    connect(previous, &QToolButton::clicked, this, [this] { Previous(); });
    connect(next, &QToolButton::clicked, this, [this] { Next(); });
    connect(close, &QToolButton::clicked, this, [this] { Close(); });
    Pattern->installEventFilter(this);
    log_->installEventFilter(this);
    hide();
}

void TFindBar::Open() {
    Place();
    show();
    raise();
    Pattern->setFocus(Qt::ShortcutFocusReason);
    Pattern->selectAll();
    Restart();
}

void TFindBar::StopSearching() {
    slices_.stop();
    finder_.Stop();
    current_.reset();
    log_->SetMarks(nullptr, nullptr, 0, std::nullopt);
}

void TFindBar::Close() {
    StopSearching();
    hide();
    log_->setFocus(Qt::OtherFocusReason);
}

void TFindBar::Place() {
    const int width = std::min(460, std::max(120, log_->width() - 24));
    resize(width, layout()->heightForWidth(width));
    move(log_->width() - width - log_->verticalScrollBar()->width() - 4, 2);
}

// Follows the log's size and takes the search keys from the pattern field. Returning true swallows
// a key, so neither the field nor the widgets around it act on it as well.
bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == log_ && event->type() == QEvent::Resize && isVisible()) {
        Place();
    }
    if (watched == Pattern && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_F3) {
            shift ? Previous() : Next();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TFindBar::Restart() {
    current_.reset();
    pendingGo_ = false;
    std::string pattern;
    if (HexBytes->isChecked()) {
        std::string error;
        if (const auto bytes = ParseHexBytes(Pattern->text().toStdString(), error)) {
            pattern = *bytes;
        } else if (!Pattern->text().trimmed().isEmpty()) {
            StopSearching();
            count_->setText(QString::fromStdString(error));
            count_->setStyleSheet(QStringLiteral("color: #b00000"));
            return;
        }
    }
    // With the view switches on, what is found is what is shown; hex finds the bytes as they came.
    Finder::Mode mode = Finder::Mode::Stored;
    if (HexBytes->isChecked()) {
        mode = Finder::Mode::Received;
    } else if (log_->Log().Options().Any()) {
        mode = Finder::Mode::Shown;
        pattern = Pattern->text().toStdString();
    } else {
        pattern = TextToBytes(Pattern->text());
    }
    count_->setStyleSheet(QString());
    finder_.Start(std::move(pattern), MatchCase->isChecked() || HexBytes->isChecked(), mode);
    Mark(std::nullopt);
    if (finder_.Active()) {
        slices_.start();
    } else {
        slices_.stop();
    }
    ShowCount();
}

void TFindBar::Slice() {
    const bool more = finder_.Step(log_->Log(), kSlice);
    if (!more) {
        slices_.stop();
    }
    if (pendingGo_ && !finder_.Matches().empty()) {
        pendingGo_ = false;
        Go(true);
    }
    Mark(current_);
    ShowCount();
}

void TFindBar::Mark(std::optional<std::uint64_t> current) {
    if (finder_.Active()) {
        log_->SetMarks(&finder_.Matches(), &finder_.Ends(), finder_.Longest(), current);
    } else {
        log_->SetMarks(nullptr, nullptr, 0, std::nullopt);
    }
}

std::uint64_t TFindBar::EndOf(std::uint64_t start) const {
    const auto& matches = finder_.Matches();
    const auto it = std::lower_bound(matches.begin(), matches.end(), start);
    return it != matches.end() && *it == start
               ? finder_.Ends()[static_cast<std::size_t>(it - matches.begin())]
               : start;
}

void TFindBar::ViewChanged() {
    if (finder_.Active()) {
        Restart();
    }
}

void TFindBar::Edited(std::uint64_t pos) {
    if (!finder_.Active()) {
        return;
    }
    if (current_ && EndOf(*current_) + 1 > pos) {
        current_.reset();
    }
    finder_.Edited(pos);
    slices_.start();
}

void TFindBar::Cleared() {
    if (finder_.Active()) {
        current_.reset();
        finder_.Cleared();
        slices_.start();
    }
}

void TFindBar::Grew() {
    if (finder_.Active() && !slices_.isActive()) {
        slices_.start();
    }
}

void TFindBar::Next() {
    Go(true);
}

void TFindBar::Previous() {
    Go(false);
}

void TFindBar::Go(bool forward) {
    if (!isVisible()) {
        Open();
    }
    const std::vector<std::uint64_t>& matches = finder_.Matches();
    if (matches.empty()) {
        pendingGo_ = Searching();
        ShowCount();
        return;
    }
    std::optional<std::size_t> index;
    if (current_) {
        index = forward ? finder_.NextFrom(*current_ + 1) : finder_.PreviousBefore(*current_);
    } else {
        const std::uint64_t from = log_->ShownBytes().first;
        index = forward ? finder_.NextFrom(from) : finder_.PreviousBefore(from);
    }
    current_ = matches[*index];
    log_->ShowRange(*current_, finder_.Ends()[*index]);
    Mark(current_);
    ShowCount();
}

void TFindBar::ShowCount() {
    if (!finder_.Active()) {
        count_->setText(QString());
        return;
    }
    const std::vector<std::uint64_t>& matches = finder_.Matches();
    QString text;
    if (current_) {
        const auto it = std::lower_bound(matches.begin(), matches.end(), *current_);
        text = QStringLiteral("%1 of %2").arg(it - matches.begin() + 1).arg(matches.size());
    } else if (matches.empty()) {
        text = Searching() ? QStringLiteral("Searching...") : QStringLiteral("No matches");
    } else {
        text = matches.size() == 1 ? QStringLiteral("1 match")
                                   : QStringLiteral("%1 matches").arg(matches.size());
    }
    if (Searching() && !matches.empty()) {
        text += QStringLiteral("...");
    }
    count_->setText(text);
}

} // namespace lintrel::terminal
