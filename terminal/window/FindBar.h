// SPDX-License-Identifier: GPL-3.0-or-later
// The find bar over the receive log: text or hex bytes, next and previous,
// every match marked, their count. It searches the log's bytes a slice at a
// time between events, so a long log never holds up the window.
#pragma once

#include "terminal/log/Find.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <optional>

namespace lintrel::terminal {

class TRxMemo;

class TFindBar : public QFrame {
    Q_OBJECT
public:
    explicit TFindBar(TRxMemo* log);

    void Open();
    void Close();
    void Next();
    void Previous();
    // The log changed: matches are found again from `pos` (received text is followed by itself).
    void Edited(std::uint64_t pos);
    void Cleared();
    // The log grew: the search goes on into it.
    void Grew();
    // The view switches changed what is shown: found again.
    void ViewChanged();
    bool Searching() const { return slices_.isActive(); }
    const Finder& Matches() const { return finder_; }
    QString CountText() const { return count_->text(); }

    QLineEdit* Pattern;
    QCheckBox* HexBytes;
    QCheckBox* MatchCase;

    // Bytes searched per slice: a few milliseconds of work.
    static constexpr std::uint64_t kSlice = 4 * 1024 * 1024;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Restart();
    void StopSearching();
    void Slice();
    void Go(bool forward);
    void ShowCount();
    void Place();
    void Mark(std::optional<std::uint64_t> current);
    std::uint64_t EndOf(std::uint64_t start) const;

    TRxMemo* log_;
    Finder finder_;
    QLabel* count_;
    QTimer slices_;
    std::optional<std::uint64_t> current_; // the match shown
    bool pendingGo_ = false;               // Enter came before any match was known
};

} // namespace lintrel::terminal
