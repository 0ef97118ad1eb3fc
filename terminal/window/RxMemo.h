// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log control: a view over a receive log (a terminal's, or one of
// its own) that lays out and paints only the rows on screen, wrapped at the
// box's width, with a caret, selection, typing, copy and paste. It follows
// the log's end unless the user is looking elsewhere: scrolled up, or
// holding a selection (a Find match is one).
#pragma once

#include "terminal/log/ReceiveLog.h"
#include "terminal/log/RowIndex.h"
#include "terminal/log/Wrap.h"

#include <QAbstractScrollArea>
#include <QGlyphRun>
#include <QRawFont>
#include <QTimer>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QToolButton;

namespace lintrel::terminal {

class TRxMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TRxMemo(QWidget* parent = nullptr);
    ~TRxMemo() override;

    // Shows `log` (the terminal's) instead of its own; the user's edits go to `edit`, which changes it.
    void Bind(const ReceiveLog& log,
              std::function<void(std::uint64_t pos, std::uint64_t length, const std::string& text)> edit);
    // The log it shows changed.
    void LogChanged(const LogChange& change);
    // Text at the end of its own log, as it is (a view not bound to a terminal).
    void Append(std::string_view bytes);
    bool AtLineStart() const { return log_->AtLineStart(); }
    void clear();

    // The whole log, byte for byte.
    std::string Bytes() const { return Store().Bytes(); }
    const LogStore& Store() const { return log_->Store(); }
    const SpanList& Spans() const { return log_->Spans(); }
    const LineTimes& Times() const { return log_->Times(); }
    const ReceiveLog& Log() const { return *log_; }

    // Lines that arrived below a view that holds still; 0 while it follows the end.
    std::uint64_t NewLinesBelow() const { return newLines_; }
    bool Following() const { return following_; }
    // Back to the end, and following it.
    void FollowEnd();

    // A gutter with the time each line began.
    void ShowLineTimes(bool on, const LocaleSettings& locale);
    // Find's matches marked: sorted starts, where each ends, the longest; `current` stands out.
    void SetMarks(const std::vector<std::uint64_t>* starts, const std::vector<std::uint64_t>* ends,
                  std::uint64_t longest, std::optional<std::uint64_t> current);
    // Selects the bytes from `start` to `end` and scrolls them into view.
    void ShowRange(std::uint64_t start, std::uint64_t end);

    // Caret and selection, as byte offsets into the log.
    std::uint64_t CaretPosition() const { return caret_; }
    bool HasSelection() const { return anchor_ != caret_; }
    std::string SelectedBytes() const;
    // The selection as it is shown: no escape sequences, characters as drawn.
    QString SelectedText() const;
    void SetSelection(std::uint64_t anchor, std::uint64_t caret);
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    // Typing: text as the keyboard gives it, line breaks as CR LF.
    void InsertText(const QString& text);

    // While set, keys typed and text pasted go here instead of into the log:
    // the key (true: taken), and the clipboard's text. Tab then goes too, and
    // Ctrl with a letter even where the window has a shortcut for it (Ctrl+F);
    // Ctrl+Shift+C copies, Ctrl+Shift+V and Shift+Insert paste.
    std::function<bool(QKeyEvent*)> KeyTaker;
    std::function<void(const QString&)> PasteTaker;

    bool IsCaretVisible() const;
    // The bytes of the rows wholly on screen: the first one's start and the last one's end.
    std::pair<std::uint64_t, std::uint64_t> ShownBytes();
    // Draws what changed now instead of at the next frame.
    void FlushFrame();
    // How many texts were shaped with the system's fallback fonts because the
    // log's font lacks one of their characters; each once while it is cached.
    std::uint64_t FallbackShapings() const { return fallbackShapings_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // A piece of a line laid out on its own: lines longer than this are cut,
    // so no layout ever covers more than this many bytes.
    static constexpr std::uint64_t kSegment = 16 * 1024;

    struct Segment {
        std::size_t Line = 0;
        std::uint64_t Index = 0; // within its line
        std::uint64_t Start = 0; // byte offset
        std::uint64_t Length = 0;
        bool LastOfLine = true;
    };
    // A segment wrapped into rows.
    struct Layout {
        std::uint64_t Length = 0;
        std::vector<std::uint32_t> RowStarts; // offsets within the segment
        int Rows() const { return static_cast<int>(RowStarts.size()); }
        std::uint32_t RowEnd(int row) const {
            return row + 1 < Rows() ? RowStarts[static_cast<std::size_t>(row) + 1]
                                    : static_cast<std::uint32_t>(Length);
        }
        int RowOf(std::uint64_t offset) const;
    };

    void Edited(std::uint64_t pos, std::uint64_t caret);
    // Received text at the end, from `pos`: followed, or counted below a view that holds.
    void Grew(std::uint64_t pos, std::size_t linesBefore);
    void UpdateMarker();
    // Scroll bar changes the view makes itself, not the user.
    void SetScroll(int value);
    void ScheduleFrame();
    void UpdateMetrics();
    // After a change of width or gutter (`metrics`), or of height only.
    void Rewrap(bool metrics);
    // The bytes from `pos` on changed: the rows of what follows are estimated again.
    void RecountFrom(std::uint64_t pos);
    void UpdateScrollRange();
    // The scroll bar's range from the rows as counted now.
    void ApplyRange();
    void EnsureCaretVisible();

    std::uint64_t SegmentCount(std::size_t line) const;
    Segment SegmentAt(std::size_t line, std::uint64_t index) const;
    Segment SegmentOf(std::uint64_t pos) const;
    bool NextSegment(Segment& segment) const;
    bool PreviousSegment(Segment& segment) const;
    std::uint32_t EstimatedRows(std::uint64_t length) const;
    std::uint32_t EstimatedLineRows(std::size_t line, const std::vector<std::uint32_t>& known);
    // A segment's rows as counted: exact once laid out, else estimated.
    std::uint32_t CountedRows(const Segment& segment) const;
    void SetExactRows(const Segment& segment, int rows);
    // Rows before a line, and before a segment, in scroll units.
    std::uint64_t RowsBefore(std::size_t line);
    std::uint64_t RowOf(const Segment& segment);
    std::uint64_t TotalRows() const { return totalRows_; }
    int VisibleRows() const;
    Layout& LayoutOf(const Segment& segment);
    void DropLayouts(std::uint64_t from);

    // Row of the caret within its segment's layout.
    int CaretRow(const Segment& segment, std::uint64_t pos);
    // The x of each boundary of a row of a segment.
    std::vector<float> PositionsOf(const Segment& segment, int row);
    double Left() const { return kMargin + gutter_; }
    // The drawn and hidden spans of the bytes from `from` to `to`, as runs from `from`.
    std::vector<DrawnRun> RunsIn(std::uint64_t from, std::uint64_t to);
    // What a drawn span's text draws: runs of glyphs positioned from the
    // text's start on the baseline, all in rawFont_ unless it lacks one of the
    // characters, then shaped with the system's fallback fonts.
    struct DrawnGlyphs {
        std::vector<QGlyphRun> Runs;
        float Width = 0;
    };
    const DrawnGlyphs& GlyphsOf(const std::u32string& text);
    void PaintRow(QPainter& painter, const Segment& segment, int row, double y, std::uint64_t selStart,
                  std::uint64_t selEnd);
    // The line holding a row in scroll units.
    std::size_t LineAtRow(std::uint64_t row);
    // The first visible segment and how many of its rows are above the top.
    Segment TopSegment(int& skip);
    std::uint64_t CaretGlobalRow();
    std::uint64_t HitTest(QPoint point);
    std::uint64_t PreviousUnit(std::uint64_t pos) const;
    std::uint64_t NextUnit(std::uint64_t pos) const;
    std::uint64_t VerticalMove(std::uint64_t pos, int rows);
    void MoveCaret(std::uint64_t pos, bool extend);

    std::unique_ptr<ReceiveLog> own_;
    const ReceiveLog* log_ = nullptr;
    std::function<void(std::uint64_t, std::uint64_t, const std::string&)> edit_;
    std::uint64_t caret_ = 0;
    std::uint64_t anchor_ = 0;
    double preferredX_ = -1;

    int rowHeight_ = 16;
    double ascent_ = 12;
    double averageCharWidth_ = 7;
    QRawFont rawFont_;
    GlyphWidths widths_;
    std::array<quint32, 256> glyphs_{};
    int textWidth_ = 100;
    static constexpr int kMargin = 4;
    // The rows the scroll bar counts. Each segment counts as many rows as its
    // length suggests until it is laid out, and from then on as many as it
    // has; the rows at the end are always laid out, so the last can be reached.
    RowIndex rows_{1, 1};                                           // per line
    std::map<std::size_t, std::vector<std::uint32_t>> segmentRows_; // per segment, lines cut into several
    std::uint64_t totalRows_ = 1;

    std::map<std::uint64_t, Layout> layouts_;
    std::map<std::u32string, DrawnGlyphs> drawn_;
    std::uint64_t fallbackShapings_ = 0;
    bool showTimes_ = false;
    LocaleSettings timeLocale_;
    int gutter_ = 0;
    const std::vector<std::uint64_t>* marks_ = nullptr;
    const std::vector<std::uint64_t>* markEnds_ = nullptr;
    std::uint64_t markLength_ = 0; // the longest
    std::optional<std::uint64_t> currentMark_;
    QTimer frame_;
    bool followCaret_ = false;
    bool following_ = true;  // the view shows the log's end and stays there
    bool scrolling_ = false; // the view moves itself
    std::uint64_t newLines_ = 0;
    QToolButton* marker_ = nullptr;
    bool caretShown_ = true;
};

} // namespace lintrel::terminal
