// The receive log control: a log store that holds the bytes themselves, and a
// view that lays out and paints only the rows on screen, wrapped at the box's
// width, with a caret, selection, typing, copy and paste.
#pragma once

#include "LogStore.h"
#include "Wrap.h"

#include <QAbstractScrollArea>
#include <QRawFont>
#include <QTimer>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QPainter;

namespace lintrel::terminal {

class TRxMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TRxMemo(QWidget* parent = nullptr);
    ~TRxMemo() override;

    // The two operations of the receive handler. Afterwards the caret stands
    // after the inserted text, the selection is gone, and the next frame
    // scrolls the caret into view.
    void ExtendLastLine(std::string_view bytes);
    void AddLine(std::string_view bytes);
    void clear();

    // The whole log, byte for byte.
    std::string Bytes() const { return store_.Bytes(); }
    const LogStore& Store() const { return store_; }

    // Caret and selection, as byte offsets into the log.
    std::uint64_t CaretPosition() const { return caret_; }
    bool HasSelection() const { return anchor_ != caret_; }
    std::string SelectedBytes() const;
    void SetSelection(std::uint64_t anchor, std::uint64_t caret);
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    // Typing: text as the keyboard gives it, line breaks as CR LF.
    void InsertText(const QString& text);

    bool IsCaretVisible() const;
    // Draws what changed now instead of at the next frame.
    void FlushFrame();

protected:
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
    void ScheduleFrame();
    void UpdateMetrics();
    void RebuildRows(std::size_t fromLine);
    void UpdateScrollRange();
    void EnsureCaretVisible();

    std::uint64_t SegmentCount(std::size_t line) const;
    Segment SegmentAt(std::size_t line, std::uint64_t index) const;
    Segment SegmentOf(std::uint64_t pos) const;
    bool NextSegment(Segment& segment) const;
    bool PreviousSegment(Segment& segment) const;
    std::uint64_t EstimatedRows(std::uint64_t length) const;
    // The first row of a segment in scroll units.
    std::uint64_t RowOf(const Segment& segment) const;
    std::uint64_t TotalRows() const { return rows_.back(); }
    int VisibleRows() const;
    Layout& LayoutOf(const Segment& segment);
    void DropLayouts(std::uint64_t from);

    // Row of the caret within its segment's layout.
    int CaretRow(const Segment& segment, std::uint64_t pos);
    // The x of each boundary of a row of a segment.
    std::vector<float> PositionsOf(const Segment& segment, int row);
    void PaintRow(QPainter& painter, const Segment& segment, int row, double y, std::uint64_t selStart,
                  std::uint64_t selEnd);
    // The first visible segment and how many of its rows are above the top.
    Segment TopSegment(int& skip);
    std::uint64_t CaretGlobalRow();
    std::uint64_t HitTest(QPoint point);
    std::uint64_t PreviousUnit(std::uint64_t pos) const;
    std::uint64_t NextUnit(std::uint64_t pos) const;
    std::uint64_t VerticalMove(std::uint64_t pos, int rows);
    void MoveCaret(std::uint64_t pos, bool extend);

    LogStore store_;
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
    // Estimated rows before each line; one more entry than lines.
    std::deque<std::uint64_t> rows_{0, 1};

    std::map<std::uint64_t, Layout> layouts_;
    QTimer frame_;
    bool followCaret_ = false;
    bool caretShown_ = true;
};

} // namespace lintrel::terminal
