// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline of several ports: a row per line with its port and time,
// only the rows on screen painted, so hundreds of thousands of lines cost
// nothing to show. Which ports are shown, find, save, copy and a send row.
// It takes the timeline's OnChanged.
#pragma once

#include "terminal/timeline/Timeline.h"

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lintrel::terminal {

class TTimelineRows;

class TTimelineView : public QWidget {
    Q_OBJECT
public:
    explicit TTimelineView(Timeline& timeline, QWidget* parent = nullptr);
    ~TTimelineView() override;

    // Whether a port's lines are shown: its check box.
    void SetSourceShown(std::uint32_t source, bool shown);
    bool SourceShown(std::uint32_t source) const;
    // A port that cannot send now (closed) is greyed out in the send row's chooser.
    void SetCanSend(std::uint32_t source, bool can);

    // The rows shown, each a line of the timeline.
    std::size_t RowCount() const;
    std::size_t LineOfRow(std::size_t row) const;
    // The first row on screen; whether the view follows the end.
    std::size_t TopRow() const;
    bool Following() const;

    void OpenFind();
    void CloseFind();
    void FindNext();
    void FindPrevious();
    // The match shown, if any.
    std::optional<TimelineMatch> CurrentMatch() const;

    // Asks for a file name and writes the lines shown there.
    void Save();
    // The selected lines, [first, last] as line indexes, if any; copied as saved.
    std::optional<std::pair<std::size_t, std::size_t>> Selection() const;
    void SelectLines(std::size_t first, std::size_t last);
    void Copy() const;
    QString StatusText() const;

    // The time of a row (hh:mm:ss.zzz), and a saved line's date and time: local time unless replaced.
    std::function<QString(std::chrono::system_clock::time_point)> TimeText;
    std::function<QString(std::chrono::system_clock::time_point)> SaveTimeText;
    // The file to save to, or empty (cancelled); `proposed` is the name to offer.
    std::function<QString(QWidget* parent, const QString& proposed)> AskSaveFileName;
    // Sends bytes to a port: false when it did not take them.
    std::function<bool(std::uint32_t source, const std::string& bytes)> OnSend;

    // The controls, for tests and the owner's layout.
    QLineEdit* FindText = nullptr;
    QCheckBox* MatchCase = nullptr;
    QPushButton* SaveButton = nullptr;
    QComboBox* SendPort = nullptr;
    QLineEdit* SendText = nullptr;
    QPushButton* SendButton = nullptr;
    QCheckBox* ShownBox(std::uint32_t source) const;

private:
    friend class TTimelineRows;
    void Changed(const TimelineChange& change);
    void SourcesChanged();
    void Rebuild();
    void Find(bool forward);
    void Send();
    void Say(const QString& text);
    bool Shown(std::size_t line) const;
    std::optional<std::size_t> RowOfLine(std::size_t line) const;

    Timeline& timeline_;
    TTimelineRows* rows_ = nullptr;
    QFrame* findBar_ = nullptr;
    QHBoxLayout* shownRow_ = nullptr;
    QLabel* status_ = nullptr;
    std::map<std::uint32_t, QCheckBox*> boxes_;
    std::map<std::uint32_t, bool> hidden_;
    std::map<std::uint32_t, bool> cannotSend_;
    // While any port is hidden: the lines shown, by number (index + Dropped()), in order.
    bool filtered_ = false;
    std::deque<std::uint64_t> visible_;
    // The selection and the match, by line number, so that dropping lines leaves them standing.
    std::optional<std::uint64_t> anchor_;
    std::optional<std::uint64_t> current_;
    std::optional<TimelineMatch> match_; // Line: a line number
    bool followedBeforeFind_ = true;
};

} // namespace lintrel::terminal
