// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/RxMemo.h"

#include "terminal/window/ByteText.h"
#include "terminal/window/LogScrollBar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cmath>

namespace lintrel::terminal {

namespace {
// Shows a growing byte log as wrapped rows in a scroll area, with selection, editing, search
// marks, styled spans and optional line times. Edits change the store, spans and times, then meet
// in Edited, which drops layouts, recounts rows and asks for a frame. Long lines are cut into
// segments. A segment's rows are estimated from its length until LayoutOf wraps it and corrects
// the count, so a big log is not laid out as a whole. Scrolling, hit testing and painting start
// from TopSegment, which turns the scroll bar's row into a segment. Layouts depend on font, width
// and spans, so a change to one of these has to drop them.
constexpr int kFrameMs = 33;
// When this many layouts are held, LayoutOf empties the whole map instead of picking old entries.
// The row counts live elsewhere and survive that.
constexpr std::size_t kMaxLayouts = 512;
} // namespace

TRxMemo::TRxMemo(QWidget* parent) : QAbstractScrollArea(parent) {
    setVerticalScrollBar(new TLogScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    frame_.setSingleShot(true);
    frame_.setInterval(kFrameMs);
    connect(&frame_, &QTimer::timeout, this, [this] { FlushFrame(); });
    own_ = std::make_unique<ReceiveLog>();
    log_ = own_.get();
    // The user scrolling to the end resumes following it; scrolling away holds the view.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (scrolling_) {
            return;
        }
        following_ = value >= verticalScrollBar()->maximum() && !HasSelection();
        if (following_) {
            newLines_ = 0;
        }
        UpdateMarker();
    });
    marker_ = new QToolButton(this);
    marker_->setAutoRaise(false);
    marker_->setCursor(Qt::ArrowCursor);
    marker_->setFocusPolicy(Qt::NoFocus);
    marker_->hide();
    connect(marker_, &QToolButton::clicked, this, [this] { FollowEnd(); });
    UpdateMetrics();
}

TRxMemo::~TRxMemo() = default;

// ---- edits ----

void TRxMemo::Bind(const ReceiveLog& log,
                   std::function<void(std::uint64_t, std::uint64_t, const std::string&)> edit) {
    log_ = &log;
    edit_ = std::move(edit);
    own_.reset();
    LogChanged({LogChange::Kind::Cleared, 0, 0, 0, std::nullopt});
}

void TRxMemo::Append(std::string_view bytes) {
    if (!own_) {
        return; // a terminal's log grows through the terminal
    }
    // Received, not typed: the caret stays where it is, as with a terminal's log.
    const std::uint64_t pos = own_->Store().Size();
    own_->Edit(pos, 0, bytes);
    Grew(pos, Store().LineOf(pos));
}

void TRxMemo::LogChanged(const LogChange& change) {
    switch (change.What) {
    case LogChange::Kind::Appended:
        // The line the text went into was counted before it grew. A sequence
        // the last chunks left open is settled now: from its start the log is
        // drawn otherwise, and laid out again from there.
        Grew(std::min(change.Pos, change.RestyledFrom.value_or(change.Pos)), Store().LineOf(change.Pos));
        return;
    case LogChange::Kind::Edited:
        if (own_ && change.Pos + change.Inserted == Store().Size() && change.Removed == 0 &&
            caret_ == change.Pos) {
            Grew(change.Pos, Store().LineOf(change.Pos)); // text appended to its own log
            return;
        }
        Edited(change.Pos, change.Pos + change.Inserted);
        FlushFrame();
        return;
    case LogChange::Kind::Cleared:
        // The view's caches go too: the maps free their nodes, the row index starts afresh.
        layouts_.clear();
        segmentRows_.clear();
        drawn_.clear();
        rows_ = RowIndex{1, 1};
        newLines_ = 0;
        following_ = true;
        Edited(0, 0);
        FlushFrame();
        return;
    case LogChange::Kind::Restyled: {
        // Shown otherwise, the rows are counted again: a view that follows
        // stays at the end, any other keeps its top line where it is.
        const std::size_t kept = LineAtRow(static_cast<std::uint64_t>(verticalScrollBar()->value()));
        DropLayouts(change.Pos);
        RecountFrom(change.Pos);
        UpdateScrollRange();
        if (following_ && !HasSelection()) {
            followCaret_ = true;
        } else {
            SetScroll(static_cast<int>(std::min<std::uint64_t>(RowsBefore(kept), INT_MAX)));
        }
        ScheduleFrame();
        return;
    }
    }
}

void TRxMemo::Grew(std::uint64_t pos, std::size_t linesBefore) {
    DropLayouts(pos);
    RecountFrom(pos);
    if (following_ && !HasSelection()) {
        // Afterwards the caret stands after it, and the next frame scrolls it into view.
        caret_ = anchor_ = Store().Size();
        preferredX_ = -1;
        followCaret_ = true;
    } else {
        newLines_ += Store().LineCount() - 1 - std::min(Store().LineCount() - 1, linesBefore);
        following_ = false;
        UpdateMarker();
    }
    ScheduleFrame();
}

void TRxMemo::FollowEnd() {
    following_ = true;
    newLines_ = 0;
    MoveCaret(Store().Size(), false);
    UpdateMarker();
}

void TRxMemo::UpdateMarker() {
    if (newLines_ == 0 || following_) {
        marker_->hide();
        return;
    }
    marker_->setText(newLines_ == 1 ? QStringLiteral("\u25BC 1 new line below")
                                    : QStringLiteral("\u25BC %1 new lines below").arg(newLines_));
    marker_->setToolTip(QStringLiteral("Back to the end of the log (Ctrl+End)"));
    marker_->adjustSize();
    const QRect area = viewport()->geometry();
    marker_->move(area.right() - marker_->width() - 4, area.bottom() - marker_->height() - 4);
    marker_->show();
    marker_->raise();
}

void TRxMemo::SetScroll(int value) {
    scrolling_ = true;
    verticalScrollBar()->setValue(value);
    scrolling_ = false;
}

// Turning the times on or off changes the gutter and with it the text width, so everything is
// measured and wrapped again.
void TRxMemo::ShowLineTimes(bool on, const LocaleSettings& locale) {
    showTimes_ = on;
    timeLocale_ = locale;
    Rewrap(true);
}

void TRxMemo::SetMarks(const std::vector<std::uint64_t>* starts, const std::vector<std::uint64_t>* ends,
                       std::uint64_t longest, std::optional<std::uint64_t> current) {
    marks_ = starts;
    markEnds_ = ends;
    markLength_ = longest;
    currentMark_ = current;
    viewport()->update();
}

void TRxMemo::ShowRange(std::uint64_t start, std::uint64_t end) {
    preferredX_ = -1;
    anchor_ = std::min(start, Store().Size());
    caret_ = std::min(end, Store().Size());
    // In the middle of the view: clear of the find bar, with what comes before and after it.
    const std::uint64_t row = CaretGlobalRow();
    const auto half = static_cast<std::uint64_t>(VisibleRows() / 2);
    const auto target = static_cast<int>(std::min<std::uint64_t>(row > half ? row - half : 0, INT_MAX));
    SetScroll(std::min(target, verticalScrollBar()->maximum()));
    EnsureCaretVisible();
    viewport()->update();
}

void TRxMemo::clear() {
    if (own_) {
        LogChanged(own_->Clear());
    }
}

void TRxMemo::Edited(std::uint64_t pos, std::uint64_t caret) {
    DropLayouts(pos);
    RecountFrom(pos);
    caret_ = anchor_ = caret;
    preferredX_ = -1;
    followCaret_ = true;
    // Typed into before the end: the caret stays where the user writes, and
    // what arrives meanwhile goes after, rather than taking the caret along.
    if (caret_ != Store().Size()) {
        following_ = false;
        UpdateMarker();
    }
    ScheduleFrame();
}

void TRxMemo::InsertText(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == '\r' || c == '\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            bytes += "\r\n";
        } else {
            bytes += CharToByte(c);
        }
    }
    const std::uint64_t start = std::min(anchor_, caret_);
    const std::uint64_t length = std::max(anchor_, caret_) - start;
    if (edit_) {
        edit_(start, length, bytes); // the log's owner changes it, and says so
    } else if (own_) {
        LogChanged(own_->Edit(start, length, bytes));
    }
}

std::string TRxMemo::SelectedBytes() const {
    const std::uint64_t start = std::min(anchor_, caret_);
    return Store().Slice(start, std::max(anchor_, caret_) - start);
}

void TRxMemo::SetSelection(std::uint64_t anchor, std::uint64_t caret) {
    anchor_ = std::min(anchor, Store().Size());
    caret_ = std::min(caret, Store().Size());
    preferredX_ = -1;
    viewport()->update();
}

void TRxMemo::SelectAll() {
    SetSelection(0, Store().Size());
}

QString TRxMemo::SelectedText() const {
    const std::uint64_t start = std::min(anchor_, caret_);
    QString text = QString::fromStdString(log_->ShownText(start, std::max(anchor_, caret_)));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

void TRxMemo::Copy() const {
    if (HasSelection()) {
        QGuiApplication::clipboard()->setText(SelectedText());
    }
}

void TRxMemo::Cut() {
    if (HasSelection()) {
        // The copy has to come first, as InsertText removes the selected bytes.
        Copy();
        InsertText(QString());
    }
}

void TRxMemo::Paste() {
    // With a taker set, the clipboard's text goes to it and the log itself is not changed.
    if (PasteTaker) {
        PasteTaker(QGuiApplication::clipboard()->text());
        return;
    }
    InsertText(QGuiApplication::clipboard()->text());
}

// ---- frames and rows ----

void TRxMemo::ScheduleFrame() {
    // A running timer is not started again. Were it restarted by each chunk, chunks less than 33
    // ms apart would keep putting the frame off.
    if (!frame_.isActive()) {
        frame_.start();
    }
}

// Does the frame's work now, whether or not the timer has run out. The range is brought up to date
// before the scroll to the caret, because a scroll bar cuts its value to its maximum.
void TRxMemo::FlushFrame() {
    frame_.stop();
    UpdateScrollRange();
    if (followCaret_) {
        followCaret_ = false;
        EnsureCaretVisible();
    }
    viewport()->update();
}

// Measures the font and starts the layout afresh: glyphs, widths, gutter and text width first,
// then the counts that depend on them. Callers set the scroll range afterwards, since the rows
// counted here are estimates again.
void TRxMemo::UpdateMetrics() {
    const QFontMetricsF metrics(font());
    rowHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    ascent_ = metrics.ascent();
    // One glyph per byte: its index and advance, looked up once per font.
    rawFont_ = QRawFont::fromFont(font());
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) {
        all[static_cast<std::size_t>(b)] = static_cast<char>(b);
    }
    const QList<quint32> glyphs = rawFont_.glyphIndexesForString(BytesToText(all));
    const QList<QPointF> advances = rawFont_.advancesForGlyphIndexes(glyphs);
    double total = 0;
    for (int b = 0; b < 256; ++b) {
        // Should the font give fewer glyphs or advances than 256, the remaining bytes get glyph 0
        // and the average width, so both tables are filled to the end.
        const bool known = b < glyphs.size() && b < advances.size();
        glyphs_[static_cast<std::size_t>(b)] = known ? glyphs[b] : 0;
        widths_.Advance[static_cast<std::size_t>(b)] =
            known ? static_cast<float>(advances[b].x()) : static_cast<float>(metrics.averageCharWidth());
        // Bytes 32 to 126 are the 95 printable ASCII characters; their mean advance is what
        // EstimatedRows multiplies by.
        if (b >= 32 && b < 127) {
            total += widths_.Advance[static_cast<std::size_t>(b)];
        }
    }
    // A tab is painted with the space's glyph, so it shows as a gap; its stops lie eight digit
    // widths apart.
    glyphs_['\t'] = glyphs_[' '];
    widths_.TabStop = 8 * widths_.Advance['0'];
    averageCharWidth_ = std::max(1.0, total / 95);
    // Glyph indexes belong to one font, so the cached glyphs of drawn spans cannot be used with
    // the new one.
    drawn_.clear();
    gutter_ = showTimes_ ? static_cast<int>(std::ceil(metrics.horizontalAdvance(
                               QString::fromStdString(LineTimeText(timeLocale_, 0))))) +
                               kMargin
                         : 0;
    // The gutter is set just above because it is taken off here. The floor of 20 keeps the width
    // positive in a very narrow window; EstimatedRows divides by it. resizeEvent compares against
    // the same expression, so change both together.
    textWidth_ = std::max(20, viewport()->width() - 2 * kMargin - gutter_);
    layouts_.clear();
    segmentRows_.clear();
    RecountFrom(0);
}

// Guesses rows from the average character width: 120 bytes of width 8 in a 400 wide view make 960
// / 400 = 2.4, so 3 rows. An empty line still takes one row, hence the lower bound.
std::uint32_t TRxMemo::EstimatedRows(std::uint64_t length) const {
    const double width = static_cast<double>(length) * averageCharWidth_;
    return static_cast<std::uint32_t>(std::clamp(std::ceil(width / textWidth_), 1.0, 1e9));
}

std::uint64_t TRxMemo::SegmentCount(std::size_t line) const {
    const std::uint64_t length = Store().LineLength(line);
    return std::max<std::uint64_t>(1, (length + kSegment - 1) / kSegment);
}

std::uint32_t TRxMemo::EstimatedLineRows(std::size_t line, const std::vector<std::uint32_t>& known) {
    const std::uint64_t segments = SegmentCount(line);
    if (segments == 1) {
        return EstimatedRows(Store().LineLength(line));
    }
    std::vector<std::uint32_t> rows(segments);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < segments; ++i) {
        rows[i] = i < known.size() ? known[i] : EstimatedRows(SegmentAt(line, i).Length);
        total += rows[i];
    }
    segmentRows_[line] = std::move(rows);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

void TRxMemo::RecountFrom(std::uint64_t pos) {
    const std::size_t lines = Store().LineCount();
    pos = std::min(pos, Store().Size());
    const std::size_t from = Store().LineOf(pos);
    // The segments of the first line that end before `pos` hold the same
    // bytes as before, so they keep the rows they were counted with.
    std::vector<std::uint32_t> known;
    if (auto it = segmentRows_.find(from); it != segmentRows_.end()) {
        const std::uint64_t unchanged = (pos - Store().LineStart(from)) / kSegment;
        known.assign(it->second.begin(),
                     it->second.begin() +
                         static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(unchanged, it->second.size())));
    }
    segmentRows_.erase(segmentRows_.lower_bound(from), segmentRows_.end());
    totalRows_ = rows_.RowsBefore(from);
    rows_.Resize(lines);
    for (std::size_t line = from; line < lines; ++line) {
        rows_.Set(line, EstimatedLineRows(line, line == from ? known : std::vector<std::uint32_t>{}));
        totalRows_ += rows_.Rows(line);
    }
}

std::uint32_t TRxMemo::CountedRows(const Segment& segment) const {
    const auto it = segmentRows_.find(segment.Line);
    return it == segmentRows_.end() ? rows_.Rows(segment.Line) : it->second[segment.Index];
}

// Replaces an estimate by the rows found in laying out. The segment's entry, the line's count and
// the total change together; if a line has 10 rows and one segment goes from 4 to 3, the line gets
// 9 and the total drops by one.
void TRxMemo::SetExactRows(const Segment& segment, int rows) {
    const auto exact = static_cast<std::uint32_t>(rows);
    const std::uint32_t counted = CountedRows(segment);
    if (exact == counted) {
        return;
    }
    if (auto it = segmentRows_.find(segment.Line); it != segmentRows_.end()) {
        it->second[segment.Index] = exact;
    }
    rows_.Set(segment.Line, rows_.Rows(segment.Line) - counted + exact);
    totalRows_ = totalRows_ - counted + exact;
    ApplyRange(); // at once: a stale maximum would keep the end out of reach
}

std::uint64_t TRxMemo::RowsBefore(std::size_t line) {
    return rows_.RowsBefore(line);
}

int TRxMemo::VisibleRows() const {
    return std::max(1, viewport()->height() / rowHeight_);
}

TRxMemo::Segment TRxMemo::SegmentAt(std::size_t line, std::uint64_t index) const {
    const std::uint64_t length = Store().LineLength(line);
    const std::uint64_t count = SegmentCount(line);
    Segment s;
    s.Line = line;
    s.Index = index;
    s.Start = Store().LineStart(line) + index * kSegment;
    s.Length = std::min(kSegment, length - index * kSegment);
    s.LastOfLine = index + 1 == count;
    return s;
}

TRxMemo::Segment TRxMemo::SegmentOf(std::uint64_t pos) const {
    pos = std::min(pos, Store().Size());
    const std::size_t line = Store().LineOf(pos);
    const std::uint64_t offset = std::min(pos - Store().LineStart(line), Store().LineLength(line));
    return SegmentAt(line, std::min(offset / kSegment, SegmentCount(line) - 1));
}

bool TRxMemo::NextSegment(Segment& segment) const {
    if (!segment.LastOfLine) {
        segment = SegmentAt(segment.Line, segment.Index + 1);
        return true;
    }
    if (segment.Line + 1 < Store().LineCount()) {
        segment = SegmentAt(segment.Line + 1, 0);
        return true;
    }
    return false;
}

bool TRxMemo::PreviousSegment(Segment& segment) const {
    if (segment.Index > 0) {
        segment = SegmentAt(segment.Line, segment.Index - 1);
        return true;
    }
    if (segment.Line > 0) {
        segment = SegmentAt(segment.Line - 1, SegmentCount(segment.Line - 1) - 1);
        return true;
    }
    return false;
}

// The row of the log where the segment begins, from the counts as they stand. Rows above that have
// not been laid out make it an estimate.
std::uint64_t TRxMemo::RowOf(const Segment& segment) {
    std::uint64_t row = RowsBefore(segment.Line);
    if (auto it = segmentRows_.find(segment.Line); it != segmentRows_.end()) {
        for (std::uint64_t i = 0; i < segment.Index; ++i) {
            row += it->second[i];
        }
    }
    return row;
}

// Finds the last row that starts at or before the offset. With rows starting at 0, 80 and 160,
// offset 80 gives row 1 and 200 gives row 2, so a position where a row wraps belongs to the lower
// row.
int TRxMemo::Layout::RowOf(std::uint64_t offset) const {
    const auto it = std::upper_bound(RowStarts.begin(), RowStarts.end(), offset);
    return std::max(0, static_cast<int>(it - RowStarts.begin()) - 1);
}

TRxMemo::Layout& TRxMemo::LayoutOf(const Segment& segment) {
    auto it = layouts_.find(segment.Start);
    if (it != layouts_.end() && it->second.Length == segment.Length) {
        return it->second;
    }
    if (layouts_.size() >= kMaxLayouts) {
        layouts_.clear();
    }
    Layout layout;
    layout.Length = segment.Length;
    const std::vector<DrawnRun> runs = RunsIn(segment.Start, segment.Start + segment.Length);
    layout.RowStarts =
        WrapRows(Store().Slice(segment.Start, segment.Length), widths_, static_cast<float>(textWidth_), runs);
    SetExactRows(segment, layout.Rows());
    return layouts_.insert_or_assign(segment.Start, std::move(layout)).first->second;
}

std::vector<float> TRxMemo::PositionsOf(const Segment& segment, int row) {
    const Layout& layout = LayoutOf(segment);
    const std::uint32_t from = layout.RowStarts[static_cast<std::size_t>(row)];
    const std::vector<DrawnRun> runs = RunsIn(segment.Start + from, segment.Start + layout.RowEnd(row));
    return RowPositions(Store().Slice(segment.Start + from, layout.RowEnd(row) - from), widths_, runs);
}

std::vector<DrawnRun> TRxMemo::RunsIn(std::uint64_t from, std::uint64_t to) {
    std::vector<DrawnRun> runs;
    for (std::size_t i = log_->Spans().FirstEndingAfter(from);
         i < log_->Spans().Size() && log_->Spans()[i].Start < to; ++i) {
        const SpanRef span = log_->Spans()[i];
        if (span.What == ViewSpan::Kind::Styled) {
            continue;
        }
        const std::uint64_t start = std::max(span.Start, from);
        const std::uint64_t end = std::min(span.Start + span.Length, to);
        // A run cut by a segment's edge is drawn in its first part only.
        const bool drawn = span.What == ViewSpan::Kind::Drawn && start == span.Start;
        runs.push_back({static_cast<std::uint32_t>(start - from), static_cast<std::uint32_t>(end - start),
                        drawn ? GlyphsOf(span.Text).Width : 0.0f});
    }
    return runs;
}

const TRxMemo::DrawnGlyphs& TRxMemo::GlyphsOf(const std::u32string& text) {
    if (auto it = drawn_.find(text); it != drawn_.end()) {
        return it->second;
    }
    if (drawn_.size() > 4096) {
        drawn_.clear();
    }
    DrawnGlyphs g;
    const QString string = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
    const QList<quint32> glyphs = rawFont_.glyphIndexesForString(string);
    if (!glyphs.contains(0u)) {
        const QList<QPointF> advances = rawFont_.advancesForGlyphIndexes(glyphs);
        QList<QPointF> positions;
        positions.reserve(advances.size());
        float x = 0;
        for (const QPointF& a : advances) {
            positions.append(QPointF(x, 0));
            x += static_cast<float>(a.x());
        }
        QGlyphRun run;
        run.setRawFont(rawFont_);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        g.Runs.push_back(std::move(run));
        g.Width = x;
    } else {
        // The font lacks a character: shaped as any Qt text is, which takes it
        // from the system's other fonts, one run per font used.
        ++fallbackShapings_;
        QTextLayout layout(string, font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (line.isValid()) {
            // Positions come from the layout's top; the row has its own baseline.
            const double ascent = line.ascent();
            for (QGlyphRun run : line.glyphRuns()) {
                QList<QPointF> positions = run.positions();
                for (QPointF& p : positions) {
                    p.ry() -= ascent;
                }
                run.setPositions(positions);
                g.Runs.push_back(std::move(run));
            }
            g.Width = static_cast<float>(line.horizontalAdvance());
        }
    }
    return drawn_.emplace(text, std::move(g)).first->second;
}

// Drops the layouts that a change at `from` can affect. The one before is included when its end
// plus the two bytes of a CR LF reaches the change: a segment at 100 of length 50 goes for a
// change at 152 but stays for one at 153.
void TRxMemo::DropLayouts(std::uint64_t from) {
    // Segments do not overlap, so those reaching the edit (their break
    // included) or lying after it are a tail of the map.
    auto it = layouts_.upper_bound(from);
    if (it != layouts_.begin()) {
        auto before = std::prev(it);
        if (before->first + before->second.Length + 2 >= from) {
            it = before;
        }
    }
    layouts_.erase(it, layouts_.end());
}

void TRxMemo::UpdateScrollRange() {
    // A screenful of rows at the end is laid out, so it counts exactly and the
    // scroll bar's maximum shows the last row at the bottom.
    Segment segment = SegmentOf(Store().Size());
    for (int rows = VisibleRows(); rows > 0 && (rows -= LayoutOf(segment).Rows()) > 0;) {
        if (!PreviousSegment(segment)) {
            break;
        }
    }
    ApplyRange();
}

void TRxMemo::ApplyRange() {
    const std::uint64_t total = TotalRows();
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    const std::uint64_t maximum = std::min<std::uint64_t>(total > visible ? total - visible : 0, INT_MAX);
    scrolling_ = true;
    verticalScrollBar()->setRange(0, static_cast<int>(maximum));
    scrolling_ = false;
    verticalScrollBar()->setPageStep(VisibleRows());
    verticalScrollBar()->setSingleStep(1);
}

int TRxMemo::CaretRow(const Segment& segment, std::uint64_t pos) {
    return LayoutOf(segment).RowOf(pos - segment.Start);
}

std::uint64_t TRxMemo::CaretGlobalRow() {
    const Segment segment = SegmentOf(caret_);
    return RowOf(segment) + static_cast<std::uint64_t>(CaretRow(segment, caret_));
}

void TRxMemo::EnsureCaretVisible() {
    const std::uint64_t row = CaretGlobalRow();
    const auto top = static_cast<std::uint64_t>(verticalScrollBar()->value());
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    std::uint64_t target = top;
    if (row < top) {
        target = row;
    } else if (row >= top + visible) {
        target = row - visible + 1;
    }
    target = std::min<std::uint64_t>(target, INT_MAX);
    if (static_cast<int>(target) > verticalScrollBar()->maximum()) {
        scrolling_ = true;
        verticalScrollBar()->setMaximum(static_cast<int>(target));
        scrolling_ = false;
    }
    SetScroll(static_cast<int>(target));
}

bool TRxMemo::IsCaretVisible() const {
    auto* self = const_cast<TRxMemo*>(this); // lays out the caret's segment at most
    const std::uint64_t row = self->CaretGlobalRow();
    const auto top = static_cast<std::uint64_t>(verticalScrollBar()->value());
    return row >= top && row < top + static_cast<std::uint64_t>(VisibleRows());
}

// The bytes in the rows on screen, from the first row's start to the end of the last one without
// its line break. A row cut off by the lower edge does not count, because VisibleRows rounds down.
std::pair<std::uint64_t, std::uint64_t> TRxMemo::ShownBytes() {
    int row = 0;
    Segment segment = TopSegment(row);
    const int rows = VisibleRows();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // Only the top segment begins part way in; `row = 0` makes the following ones start at their
    // first row.
    for (int shown = 0; shown < rows; row = 0) {
        const Layout& layout = LayoutOf(segment);
        for (; row < layout.Rows() && shown < rows; ++row, ++shown) {
            if (shown == 0) {
                first = segment.Start + layout.RowStarts[static_cast<std::size_t>(row)];
            }
            last = segment.Start + layout.RowEnd(row);
        }
        if (!NextSegment(segment)) {
            break;
        }
    }
    return {first, last};
}

// ---- painting ----

std::size_t TRxMemo::LineAtRow(std::uint64_t row) {
    return rows_.LineAtRow(row);
}

// Finds the segment at the scroll bar's row, and in `skip` how many of its rows lie above the
// view. Painting, hit testing and ShownBytes all start here, so they agree on what is on screen.
TRxMemo::Segment TRxMemo::TopSegment(int& skip) {
    const auto top = static_cast<std::uint64_t>(verticalScrollBar()->value());
    const std::size_t line = LineAtRow(top);
    std::uint64_t into = top - std::min(top, rows_.RowsBefore(line));
    std::uint64_t index = 0;
    if (auto it = segmentRows_.find(line); it != segmentRows_.end()) {
        // Takes off the rows of each segment passed. With segments of 4, 4 and 2 rows and the top
        // 5 rows into the line, it stops at the second segment with 1 row to skip. The bound keeps
        // the last segment as the final answer.
        for (; index + 1 < it->second.size() && into >= it->second[index]; ++index) {
            into -= it->second[index];
        }
    }
    const Segment segment = SegmentAt(line, index);
    // Laying out may find fewer rows than were counted, so the skip is held to the last real row:
    // 4 into a segment that turns out to have 3 rows becomes 2.
    skip = static_cast<int>(
        std::min<std::uint64_t>(into, static_cast<std::uint64_t>(LayoutOf(segment).Rows() - 1)));
    return segment;
}

void TRxMemo::PaintRow(QPainter& painter, const Segment& segment, int row, double y, std::uint64_t selStart,
                       std::uint64_t selEnd) {
    const Layout& layout = LayoutOf(segment);
    const std::uint32_t from = layout.RowStarts[static_cast<std::size_t>(row)];
    const std::uint32_t to = layout.RowEnd(row);
    const std::string bytes = Store().Slice(segment.Start + from, to - from);
    const std::uint64_t rowStart = segment.Start + from;
    const std::uint64_t rowEnd = segment.Start + to;
    const std::vector<DrawnRun> runs = RunsIn(rowStart, rowEnd);
    const std::vector<float> x = RowPositions(bytes, widths_, runs);
    const double left = Left();
    const double baseline = y + ascent_;

    if (showTimes_ && segment.Index == 0 && row == 0) {
        if (const auto ms = log_->Times().At(rowStart)) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(QPointF(kMargin, baseline),
                             QString::fromStdString(LineTimeText(timeLocale_, *ms)));
        }
    }
    if (marks_ && markEnds_ && markLength_ > 0) {
        auto it =
            std::lower_bound(marks_->begin(), marks_->end(), rowStart - std::min(rowStart, markLength_ - 1));
        for (; it != marks_->end() && *it < rowEnd; ++it) {
            const std::uint64_t markEnd = (*markEnds_)[static_cast<std::size_t>(it - marks_->begin())];
            if (markEnd <= rowStart) {
                continue;
            }
            const std::uint64_t a = std::clamp(*it, rowStart, rowEnd) - rowStart;
            const std::uint64_t b = std::clamp(markEnd, rowStart, rowEnd) - rowStart;
            const QColor colour = currentMark_ == *it ? QColor(255, 150, 50) : QColor(255, 235, 120);
            painter.fillRect(QRectF(left + x[a], y, std::max(2.0f, x[b] - x[a]), rowHeight_), colour);
        }
    }
    // The selected part of the row, and the line break after it when that is selected too.
    const std::uint64_t a = std::clamp(selStart, rowStart, rowEnd) - rowStart;
    const std::uint64_t b = std::clamp(selEnd, rowStart, rowEnd) - rowStart;
    const bool lastRow = segment.LastOfLine && row + 1 == layout.Rows();
    const bool breakSelected = lastRow && selStart <= rowEnd && selEnd > rowEnd && rowEnd < Store().Size();
    if (a < b || breakSelected) {
        const double right = left + x[b] + (breakSelected ? widths_.Advance[' '] : 0);
        painter.fillRect(QRectF(left + x[a], y, right - left - x[a], rowHeight_),
                         palette().brush(QPalette::Highlight));
    }

    const QColor text = palette().color(QPalette::Text);
    const QColor base = palette().color(QPalette::Base);
    // A run of glyphs positioned from `origin`, its first glyph at x0 (from the text's left).
    const auto draw = [&](const QGlyphRun& glyphRun, QPointF origin, QColor colour, std::uint8_t flags,
                          double x0) {
        if (glyphRun.isEmpty()) {
            return;
        }
        painter.setPen(colour);
        const bool italic = flags & TextStyle::Italic;
        if (italic) {
            painter.save();
            painter.translate(left + x0, baseline);
            painter.setTransform(QTransform().shear(-0.2, 0), true);
            painter.translate(-(left + x0), -baseline);
        }
        painter.drawGlyphRun(origin, glyphRun);
        if (flags & TextStyle::Bold) {
            painter.drawGlyphRun(origin + QPointF(0.7, 0),
                                 glyphRun); // drawn twice: no second font to lay out
        }
        if (italic) {
            painter.restore();
        }
    };
    // Bytes [i, j) of the row as glyphs, those selected in the highlight's colour.
    const auto plain = [&](std::size_t i, std::size_t j, QColor colour, std::uint8_t flags) {
        for (std::size_t k = i; k < j;) {
            const bool selected = k >= a && k < b;
            std::size_t end = k;
            while (end < j && (end >= a && end < b) == selected) {
                ++end;
            }
            QList<quint32> glyphs;
            QList<QPointF> positions;
            glyphs.reserve(static_cast<qsizetype>(end - k));
            positions.reserve(static_cast<qsizetype>(end - k));
            for (std::size_t m = k; m < end; ++m) {
                glyphs.append(glyphs_[static_cast<unsigned char>(bytes[m])]);
                positions.append(QPointF(x[m], 0));
            }
            QGlyphRun glyphRun;
            glyphRun.setRawFont(rawFont_);
            glyphRun.setGlyphIndexes(glyphs);
            glyphRun.setPositions(positions);
            draw(glyphRun, QPointF(left, baseline),
                 selected ? palette().color(QPalette::HighlightedText) : colour, flags, x[k]);
            k = end;
        }
    };
    const auto colours = [&](const TextStyle& style, QColor& fg, QColor& bg, bool& filled) {
        Colour back = style.Background;
        Colour fore = style.Foreground;
        const Colour baseRgb = base.rgb();
        if (style.Flags & TextStyle::Reverse) {
            std::swap(fore, back);
            fore = fore == kDefaultColour ? baseRgb : fore;
            back = back == kDefaultColour ? static_cast<Colour>(text.rgb()) : back;
        }
        filled = back != kDefaultColour;
        const Colour under = filled ? back : baseRgb;
        fg = fore == kDefaultColour ? (filled ? QColor(Readable(text.rgb(), under)) : text)
                                    : QColor(Readable(fore, under));
        if (style.Flags & (TextStyle::Faint | TextStyle::Marker)) {
            fg.setAlpha(style.Flags & TextStyle::Marker ? 130 : 160);
        }
        bg = QColor(back);
    };

    std::size_t i = 0;
    for (std::size_t s = log_->Spans().FirstEndingAfter(rowStart); i < bytes.size();) {
        if (s < log_->Spans().Size() && log_->Spans()[s].Start < rowEnd &&
            log_->Spans()[s].Start <= rowStart + i) {
            const SpanRef span = log_->Spans()[s++];
            const std::size_t end =
                static_cast<std::size_t>(std::min(span.Start + span.Length, rowEnd) - rowStart);
            if (span.What != ViewSpan::Kind::Hidden) {
                QColor fg;
                QColor bg;
                bool filled = false;
                colours(span.Style, fg, bg, filled);
                if (filled) {
                    painter.fillRect(QRectF(left + x[i], y, x[end] - x[i], rowHeight_), bg);
                }
                if (span.What == ViewSpan::Kind::Styled) {
                    plain(i, end, fg, span.Style.Flags);
                } else if (span.Start == rowStart + i) {
                    const QColor colour = i >= a && i < b ? palette().color(QPalette::HighlightedText) : fg;
                    for (const QGlyphRun& glyphRun : GlyphsOf(span.Text).Runs) {
                        draw(glyphRun, QPointF(left + x[i], baseline), colour, span.Style.Flags, x[i]);
                    }
                }
                if (span.Style.Flags & TextStyle::Underline) {
                    painter.fillRect(QRectF(left + x[i], baseline + 2, x[end] - x[i], 1), fg);
                }
            }
            i = std::max(i, end);
            continue;
        }
        const std::size_t end = s < log_->Spans().Size() && log_->Spans()[s].Start < rowEnd
                                    ? static_cast<std::size_t>(log_->Spans()[s].Start - rowStart)
                                    : bytes.size();
        plain(i, end, text, 0);
        i = end;
    }

    const bool holdsCaret = caret_ >= rowStart && (caret_ < rowEnd || (caret_ == rowEnd && lastRow));
    if (holdsCaret && hasFocus() && caretShown_) {
        painter.fillRect(QRectF(left + x[caret_ - rowStart], y, 1, rowHeight_),
                         palette().brush(QPalette::Text));
    }
}

// Walks down from the top segment until the view is full or the log ends. The first row's y is
// negative when rows of the segment lie above the view: 2 skipped rows of height 16 start at -32.
// Rows partly in view are painted too.
void TRxMemo::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    int skip = 0;
    Segment segment = TopSegment(skip);
    const std::uint64_t selStart = std::min(anchor_, caret_);
    const std::uint64_t selEnd = std::max(anchor_, caret_);
    double y = -static_cast<double>(skip) * rowHeight_;
    for (;;) {
        const int rows = LayoutOf(segment).Rows();
        for (int row = 0; row < rows; ++row, y += rowHeight_) {
            if (y + rowHeight_ > 0 && y < viewport()->height()) {
                PaintRow(painter, segment, row, y, selStart, selEnd);
            }
        }
        if (y >= viewport()->height() || !NextSegment(segment)) {
            break;
        }
    }
}

void TRxMemo::scrollContentsBy(int, int) {
    viewport()->update();
}

void TRxMemo::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateMarker();
    Rewrap(std::max(20, viewport()->width() - 2 * kMargin - gutter_) != textWidth_);
}

void TRxMemo::Rewrap(bool metrics) {
    // A view at the end stays there; any other keeps its top line in place while the rows re-wrap.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (metrics) {
        const std::size_t kept = LineAtRow(static_cast<std::uint64_t>(verticalScrollBar()->value()));
        UpdateMetrics();
        UpdateScrollRange();
        SetScroll(static_cast<int>(std::min<std::uint64_t>(RowsBefore(kept), INT_MAX)));
    } else {
        UpdateScrollRange();
    }
    if (atEnd) {
        SetScroll(verticalScrollBar()->maximum());
    }
    viewport()->update();
}

void TRxMemo::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        FlushFrame();
    }
}

void TRxMemo::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TRxMemo::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// ---- caret movement and input ----

std::uint64_t TRxMemo::PreviousUnit(std::uint64_t pos) const {
    return log_->PreviousShown(pos);
}

std::uint64_t TRxMemo::NextUnit(std::uint64_t pos) const {
    return log_->NextShown(pos);
}

std::uint64_t TRxMemo::VerticalMove(std::uint64_t pos, int rows) {
    Segment segment = SegmentOf(pos);
    int row = CaretRow(segment, pos);
    if (preferredX_ < 0) {
        const std::uint32_t rowStart = LayoutOf(segment).RowStarts[static_cast<std::size_t>(row)];
        preferredX_ = PositionsOf(segment, row)[pos - segment.Start - rowStart];
    }
    int target = row + rows;
    while (target < 0) {
        if (!PreviousSegment(segment)) {
            return 0;
        }
        target += LayoutOf(segment).Rows();
    }
    while (target >= LayoutOf(segment).Rows()) {
        target -= LayoutOf(segment).Rows();
        if (!NextSegment(segment)) {
            return Store().Size();
        }
    }
    const Layout& layout = LayoutOf(segment);
    std::uint32_t boundary = BoundaryAt(PositionsOf(segment, target), static_cast<float>(preferredX_));
    const bool lastRow = segment.LastOfLine && target + 1 == layout.Rows();
    if (!lastRow && layout.RowStarts[static_cast<std::size_t>(target)] + boundary == layout.RowEnd(target)) {
        --boundary; // the end of a wrapped row is the start of the next
    }
    return segment.Start + layout.RowStarts[static_cast<std::size_t>(target)] + boundary;
}

void TRxMemo::MoveCaret(std::uint64_t pos, bool extend) {
    caret_ = std::min(pos, Store().Size());
    if (!extend) {
        anchor_ = caret_;
    }
    EnsureCaretVisible();
    // At the end, the view follows it again; a selection, or a caret taken out
    // of the last screenful, holds it where the user took it.
    following_ = !HasSelection() &&
                 (caret_ == Store().Size() || verticalScrollBar()->value() >= verticalScrollBar()->maximum());
    if (following_) {
        newLines_ = 0;
    }
    UpdateMarker();
    viewport()->update();
}

bool TRxMemo::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && KeyTaker) {
        // Ctrl and a letter is a control code for the device (Ctrl+F is 06):
        // the key comes here rather than to the window's shortcut.
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers =
            key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        // Ctrl alone with a letter is claimed. With Shift or Alt also held, the key still goes to
        // the window's shortcuts.
        if (modifiers == Qt::ControlModifier && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TRxMemo::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (KeyTaker) {
        if (control && shift && event->key() == Qt::Key_C) {
            Copy();
        } else if ((control && shift && event->key() == Qt::Key_V) ||
                   (shift && !control && event->key() == Qt::Key_Insert)) {
            // Ctrl+V is the device's 16, as in any terminal.
            Paste();
        } else if (!KeyTaker(event)) {
            QAbstractScrollArea::keyPressEvent(event);
        }
        return;
    }
    if (event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (event == QKeySequence::Cut) {
        Cut();
        return;
    }
    if (event == QKeySequence::Paste) {
        Paste();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool vertical = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                          event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
    if (!vertical) {
        preferredX_ = -1;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        MoveCaret(HasSelection() && !shift ? std::min(anchor_, caret_) : PreviousUnit(caret_), shift);
        return;
    case Qt::Key_Right:
        MoveCaret(HasSelection() && !shift ? std::max(anchor_, caret_) : NextUnit(caret_), shift);
        return;
    case Qt::Key_Up:
        MoveCaret(VerticalMove(caret_, -1), shift);
        return;
    case Qt::Key_Down:
        MoveCaret(VerticalMove(caret_, 1), shift);
        return;
    case Qt::Key_PageUp:
        MoveCaret(VerticalMove(caret_, -VisibleRows()), shift);
        return;
    case Qt::Key_PageDown:
        MoveCaret(VerticalMove(caret_, VisibleRows()), shift);
        return;
    case Qt::Key_Home:
    case Qt::Key_End: {
        const bool home = event->key() == Qt::Key_Home;
        if (control) {
            MoveCaret(home ? 0 : Store().Size(), shift);
            return;
        }
        const Segment segment = SegmentOf(caret_);
        const Layout& layout = LayoutOf(segment);
        const int row = layout.RowOf(caret_ - segment.Start);
        const bool lastRow = segment.LastOfLine && row + 1 == layout.Rows();
        const std::uint32_t offset =
            home ? layout.RowStarts[static_cast<std::size_t>(row)] : layout.RowEnd(row) - (lastRow ? 0 : 1);
        MoveCaret(segment.Start + offset, shift);
        return;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!HasSelection()) {
            anchor_ = event->key() == Qt::Key_Backspace ? PreviousUnit(caret_) : NextUnit(caret_);
        }
        InsertText(QString());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        InsertText(QStringLiteral("\n"));
        return;
    default:
        break;
    }
    const QString text = event->text();
    if (!text.isEmpty() && !control && text[0].isPrint()) {
        InsertText(text);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

std::uint64_t TRxMemo::HitTest(QPoint point) {
    int skip = 0;
    Segment segment = TopSegment(skip);
    double y = -static_cast<double>(skip) * rowHeight_;
    point.setY(std::max(0, point.y()));
    for (;;) {
        const Layout& layout = LayoutOf(segment);
        const double height = layout.Rows() * rowHeight_;
        if (point.y() < y + height) {
            const int row = std::clamp(static_cast<int>((point.y() - y) / rowHeight_), 0, layout.Rows() - 1);
            std::uint32_t boundary =
                BoundaryAt(PositionsOf(segment, row), static_cast<float>(point.x() - Left()));
            const std::uint32_t rowStart = layout.RowStarts[static_cast<std::size_t>(row)];
            const bool lastRow = segment.LastOfLine && row + 1 == layout.Rows();
            if (!lastRow && rowStart + boundary == layout.RowEnd(row) && boundary > 0) {
                --boundary;
            }
            return segment.Start + rowStart + boundary;
        }
        y += height;
        if (!NextSegment(segment)) {
            return Store().Size();
        }
    }
}

void TRxMemo::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A click sets a new column for later vertical moves. With Shift held, MoveCaret keeps the
    // anchor and selects up to the point.
    preferredX_ = -1;
    MoveCaret(HitTest(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TRxMemo::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls that way.
    if (point.y() < 0) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    } else if (point.y() > viewport()->height()) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    }
    // The caret is set directly and the anchor stays where the press put it, which makes the
    // selection. The hit test comes after the scroll, so the caret lands on the row now under the
    // pointer.
    caret_ = HitTest(point);
    viewport()->update();
}

void TRxMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const auto word = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    std::uint64_t start = HitTest(event->position().toPoint());
    std::uint64_t end = start;
    while (start > 0 && word(Store().At(start - 1))) {
        --start;
    }
    while (end < Store().Size() && word(Store().At(end))) {
        ++end;
    }
    SetSelection(start, end);
}

bool TRxMemo::focusNextPrevChild(bool next) {
    // Returning false tells Qt that the focus did not move, so the Tab arrives as a key press and
    // reaches the KeyTaker.
    return KeyTaker ? false : QAbstractScrollArea::focusNextPrevChild(next); // Tab is the device's
}

void TRxMemo::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, [this] { Copy(); })->setEnabled(HasSelection());
    menu.addAction(tr("Paste"), this, [this] { Paste(); });
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, [this] { SelectAll(); });
    // The menu runs its own event loop, and text may arrive while it is open and collapse the
    // selection. Copy checks for a selection again, so an entry enabled earlier then does nothing.
    menu.exec(event->globalPos());
}

} // namespace lintrel::terminal
