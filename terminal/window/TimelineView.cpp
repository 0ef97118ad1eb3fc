// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/TimelineView.h"

#include "terminal/text/CodePage1252.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace lintrel::terminal {

namespace {

// Port colours that read on white, with white text on them.
constexpr std::array<QRgb, 8> kPalette = {0xFF1F5FA8, 0xFFB3261E, 0xFF2E7D32, 0xFF6A3D9A,
                                          0xFFB35900, 0xFF00767A, 0xFF7B4B2A, 0xFFAD1457};

QColor SourceColour(std::uint32_t index) {
    return QColor::fromRgb(kPalette[index % kPalette.size()]);
}

// A port's short name: the last part of a path.
QString ShortName(const std::string& name) {
    const QString full = QString::fromStdString(name);
    const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 && slash + 1 < full.size() ? full.mid(slash + 1) : full;
}

QString LocalTime(std::chrono::system_clock::time_point at, const QString& format) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(format);
}

// Text as the code page's bytes: what the device is sent.
std::string ToBytes(const QString& text) {
    std::string out;
    for (const char32_t c : text.toStdU32String()) {
        out += static_cast<char>(CodePageByte(c).value_or('?'));
    }
    return out;
}

} // namespace

// The rows: only those on screen are painted, each read from the timeline as it is drawn.
class TTimelineRows final : public QAbstractScrollArea {
public:
    explicit TTimelineRows(TTimelineView& view) : QAbstractScrollArea(&view), view_(view) {
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Timeline"));
        setToolTip(QStringLiteral("The lines of every port shown, in the order they were read"));
        viewport()->setBackgroundRole(QPalette::Base);
        viewport()->setAutoFillBackground(true);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            following_ = value >= verticalScrollBar()->maximum();
            viewport()->update();
        });
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { viewport()->update(); });
    }

    int RowHeight() const { return fontMetrics().height() + 2; }
    int PageRows() const { return std::max(1, viewport()->height() / RowHeight()); }
    int NameWidth() const { return fontMetrics().horizontalAdvance(QStringLiteral("ttyUSB00")) + 8; }
    int TextLeft() const {
        return NameWidth() + 6 + fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 10;
    }
    bool Following() const { return following_; }

    // The rows changed in number: the scroll bar follows, the end kept in sight while followed.
    void Update(std::ptrdiff_t removedAbove = 0) {
        const bool follow = following_;
        const int rows = static_cast<int>(std::min<std::size_t>(view_.RowCount(), INT32_MAX));
        QScrollBar* bar = verticalScrollBar();
        const int keep = bar->value() - static_cast<int>(removedAbove);
        bar->setRange(0, std::max(0, rows - PageRows()));
        bar->setPageStep(PageRows());
        bar->setValue(follow ? bar->maximum() : std::max(0, keep));
        following_ = follow || bar->value() >= bar->maximum();
        horizontalScrollBar()->setRange(0, std::max(0, widest_ - (viewport()->width() - TextLeft())));
        horizontalScrollBar()->setPageStep(viewport()->width());
        viewport()->update();
    }
    void ShowRow(std::size_t row) {
        QScrollBar* bar = verticalScrollBar();
        const int r = static_cast<int>(row);
        if (r < bar->value() || r >= bar->value() + PageRows()) {
            bar->setValue(std::max(0, r - PageRows() / 2));
        }
        following_ = bar->value() >= bar->maximum();
        viewport()->update();
    }
    void FollowEnd() {
        following_ = true;
        Update();
    }
    void ShowColumn(int x) {
        QScrollBar* bar = horizontalScrollBar();
        const int width = viewport()->width() - TextLeft();
        if (x < bar->value() || x > bar->value() + width - 20) {
            bar->setValue(std::max(0, x - width / 2));
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        Update();
    }

    void keyPressEvent(QKeyEvent* event) override {
        // End goes to where the lines come in, and follows them; Home to the first line.
        if (event->key() == Qt::Key_End) {
            FollowEnd();
        } else if (event->key() == Qt::Key_Home) {
            verticalScrollBar()->setValue(0);
        } else {
            QAbstractScrollArea::keyPressEvent(event);
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(viewport());
        const QFontMetrics fm = fontMetrics();
        const int h = RowHeight();
        const int top = verticalScrollBar()->value();
        const int left = TextLeft() - horizontalScrollBar()->value();
        const std::size_t rows = view_.RowCount();
        const Timeline& t = view_.timeline_;
        const auto selection = view_.Selection();
        const QPalette pal = palette();
        for (int r = 0; r * h < viewport()->height(); ++r) {
            const std::size_t row = static_cast<std::size_t>(top + r);
            if (row >= rows) {
                break;
            }
            const std::size_t line = view_.LineOfRow(row);
            const int y = r * h;
            const bool selected = selection && line >= selection->first && line <= selection->second;
            const QString text = QString::fromStdString(t.LineText(line));
            widest_ = std::max(widest_, fm.horizontalAdvance(text));
            p.setClipRect(QRect(TextLeft(), y, viewport()->width(), h));
            if (selected) {
                p.fillRect(QRect(TextLeft(), y, viewport()->width(), h), pal.highlight());
            }
            if (view_.match_ && view_.match_->Line == line + t.Dropped()) {
                const QByteArray bytes = text.toUtf8();
                const QString before =
                    QString::fromUtf8(bytes.left(static_cast<qsizetype>(view_.match_->Column)));
                const QString found =
                    QString::fromUtf8(bytes.mid(static_cast<qsizetype>(view_.match_->Column),
                                                static_cast<qsizetype>(view_.match_->Length)));
                p.fillRect(QRect(left + fm.horizontalAdvance(before), y, fm.horizontalAdvance(found), h),
                           QColor(255, 210, 0));
            }
            p.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
            p.drawText(QRect(left, y, fm.horizontalAdvance(text) + 4, h),
                       Qt::AlignVCenter | Qt::TextSingleLine, text);
            p.setClipping(false);
            // The gutter: the port on its colour, then the time.
            const std::uint32_t source = t.LineSource(line);
            const QRect name(2, y + 1, NameWidth(), h - 2);
            p.fillRect(QRect(0, y, TextLeft() - 4, h),
                       selected ? pal.highlight().color().lighter(170) : pal.base().color());
            p.fillRect(name, SourceColour(t.HasSource(source) ? t.ColourIndex(source) : source));
            p.setPen(Qt::white);
            p.drawText(name.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       fm.elidedText(ShortName(t.LineSourceName(line)), Qt::ElideMiddle, name.width() - 6));
            p.setPen(pal.color(QPalette::PlaceholderText));
            p.drawText(QRect(NameWidth() + 8, y, TextLeft() - NameWidth() - 8, h), Qt::AlignVCenter,
                       view_.TimeText(t.LineTime(line)));
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        if (const auto line = LineAt(event->position().toPoint())) {
            const std::uint64_t n = *line + view_.timeline_.Dropped();
            if (!(event->modifiers() & Qt::ShiftModifier) || !view_.anchor_) {
                view_.anchor_ = n;
            }
            view_.current_ = n;
            viewport()->update();
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if ((event->buttons() & Qt::LeftButton) && view_.anchor_) {
            if (const auto line = LineAt(event->position().toPoint())) {
                view_.current_ = *line + view_.timeline_.Dropped();
                viewport()->update();
            }
        }
    }

private:
    std::optional<std::size_t> LineAt(QPoint at) const {
        const auto row = static_cast<std::size_t>(verticalScrollBar()->value() + at.y() / RowHeight());
        if (at.y() < 0 || row >= view_.RowCount()) {
            return std::nullopt;
        }
        return view_.LineOfRow(row);
    }

    TTimelineView& view_;
    bool following_ = true;
    int widest_ = 0;
};

TTimelineView::TTimelineView(Timeline& timeline, QWidget* parent) : QWidget(parent), timeline_(timeline) {
    TimeText = [](std::chrono::system_clock::time_point at) {
        return LocalTime(at, QStringLiteral("hh:mm:ss.zzz"));
    };
    SaveTimeText = [](std::chrono::system_clock::time_point at) {
        return LocalTime(at, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    };
    setAccessibleName(QStringLiteral("Timeline of the ports"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // Top: which ports, and Save.
    auto* top = new QHBoxLayout;
    auto* shownLabel = new QLabel(QStringLiteral("Ports shown:"), this);
    top->addWidget(shownLabel);
    shownRow_ = new QHBoxLayout;
    top->addLayout(shownRow_);
    top->addStretch(1);
    SaveButton = new QPushButton(QStringLiteral("Save\u2026"), this);
    SaveButton->setAccessibleName(QStringLiteral("Save the timeline"));
    SaveButton->setToolTip(QStringLiteral("Save the lines shown to a text file (Ctrl+S)"));
    connect(SaveButton, &QPushButton::clicked, this, &TTimelineView::Save);
    top->addWidget(SaveButton);
    layout->addLayout(top);

    // The find bar, hidden until Ctrl+F.
    findBar_ = new QFrame(this);
    auto* find = new QHBoxLayout(findBar_);
    find->setContentsMargins(0, 0, 0, 0);
    FindText = new QLineEdit(findBar_);
    FindText->setPlaceholderText(QStringLiteral("Find"));
    FindText->setAccessibleName(QStringLiteral("Find"));
    FindText->setToolTip(
        QStringLiteral("Text to find in the lines shown (Enter: next, Shift+Enter: previous)"));
    auto* next = new QPushButton(QStringLiteral("Next"), findBar_);
    next->setAccessibleName(QStringLiteral("Find next"));
    next->setToolTip(QStringLiteral("Next match (F3)"));
    auto* previous = new QPushButton(QStringLiteral("Previous"), findBar_);
    previous->setAccessibleName(QStringLiteral("Find previous"));
    previous->setToolTip(QStringLiteral("Previous match (Shift+F3)"));
    MatchCase = new QCheckBox(QStringLiteral("Match case"), findBar_);
    MatchCase->setAccessibleName(QStringLiteral("Match case"));
    MatchCase->setToolTip(QStringLiteral("Letters match only in the same case"));
    auto* close = new QToolButton(findBar_);
    close->setText(QStringLiteral("\u00D7"));
    close->setAccessibleName(QStringLiteral("Close find"));
    close->setToolTip(QStringLiteral("Close the find bar (Esc)"));
    find->addWidget(FindText, 1);
    find->addWidget(next);
    find->addWidget(previous);
    find->addWidget(MatchCase);
    find->addWidget(close);
    connect(next, &QPushButton::clicked, this, &TTimelineView::FindNext);
    connect(previous, &QPushButton::clicked, this, &TTimelineView::FindPrevious);
    connect(close, &QToolButton::clicked, this, &TTimelineView::CloseFind);
    connect(FindText, &QLineEdit::returnPressed, this,
            [this] { Find(!(QApplication::keyboardModifiers() & Qt::ShiftModifier)); });
    findBar_->hide();
    layout->addWidget(findBar_);

    rows_ = new TTimelineRows(*this);
    layout->addWidget(rows_, 1);

    // Bottom: send to a port.
    auto* send = new QHBoxLayout;
    auto* sendLabel = new QLabel(QStringLiteral("Send to:"), this);
    SendPort = new QComboBox(this);
    SendPort->setAccessibleName(QStringLiteral("Port to send to"));
    SendPort->setToolTip(QStringLiteral("The port the text goes to"));
    sendLabel->setBuddy(SendPort);
    SendText = new QLineEdit(this);
    SendText->setAccessibleName(QStringLiteral("Text to send"));
    SendText->setToolTip(QStringLiteral("Text sent with a CR after it (Enter sends)"));
    SendButton = new QPushButton(QStringLiteral("Send"), this);
    SendButton->setAccessibleName(QStringLiteral("Send"));
    SendButton->setToolTip(QStringLiteral("Send the text to the chosen port"));
    send->addWidget(sendLabel);
    send->addWidget(SendPort);
    send->addWidget(SendText, 1);
    send->addWidget(SendButton);
    layout->addLayout(send);
    connect(SendButton, &QPushButton::clicked, this, &TTimelineView::Send);
    connect(SendText, &QLineEdit::returnPressed, this, &TTimelineView::Send);

    status_ = new QLabel(this);
    status_->setAccessibleName(QStringLiteral("Timeline status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    const auto key = [this](QKeySequence sequence, auto slot) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    key(QKeySequence::Find, [this] { OpenFind(); });
    key(QKeySequence(Qt::Key_F3), [this] { FindNext(); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindPrevious(); });
    key(QKeySequence::Save, [this] { Save(); });
    key(QKeySequence::Copy, [this] { Copy(); });
    key(QKeySequence(Qt::Key_Escape), [this] { CloseFind(); });

    timeline_.OnChanged = [this](const TimelineChange& change) { Changed(change); };
    SourcesChanged();
    Rebuild();
}

TTimelineView::~TTimelineView() {
    timeline_.OnChanged = nullptr;
}

QCheckBox* TTimelineView::ShownBox(std::uint32_t source) const {
    const auto it = boxes_.find(source);
    return it == boxes_.end() ? nullptr : it->second;
}

bool TTimelineView::SourceShown(std::uint32_t source) const {
    const auto it = hidden_.find(source);
    return it == hidden_.end() || !it->second;
}

bool TTimelineView::Shown(std::size_t line) const {
    return SourceShown(timeline_.LineSource(line));
}

void TTimelineView::SetSourceShown(std::uint32_t source, bool shown) {
    if (SourceShown(source) == shown) {
        return;
    }
    hidden_[source] = !shown;
    if (QCheckBox* box = ShownBox(source)) {
        box->setChecked(shown);
    }
    Rebuild();
}

void TTimelineView::SetCanSend(std::uint32_t source, bool can) {
    cannotSend_[source] = !can;
    SourcesChanged();
}

std::size_t TTimelineView::RowCount() const {
    return filtered_ ? visible_.size() : timeline_.Size();
}

std::size_t TTimelineView::LineOfRow(std::size_t row) const {
    return filtered_ ? static_cast<std::size_t>(visible_[row] - timeline_.Dropped()) : row;
}

std::optional<std::size_t> TTimelineView::RowOfLine(std::size_t line) const {
    if (!filtered_) {
        return line;
    }
    const std::uint64_t n = line + timeline_.Dropped();
    const auto it = std::lower_bound(visible_.begin(), visible_.end(), n);
    if (it == visible_.end() || *it != n) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - visible_.begin());
}

std::size_t TTimelineView::TopRow() const {
    return static_cast<std::size_t>(rows_->verticalScrollBar()->value());
}

bool TTimelineView::Following() const {
    return rows_->Following();
}

void TTimelineView::Rebuild() {
    filtered_ = std::any_of(hidden_.begin(), hidden_.end(), [](const auto& h) { return h.second; });
    visible_.clear();
    if (filtered_) {
        for (std::size_t i = 0; i < timeline_.Size(); ++i) {
            if (Shown(i)) {
                visible_.push_back(i + timeline_.Dropped());
            }
        }
    }
    rows_->Update();
}

void TTimelineView::Changed(const TimelineChange& change) {
    using K = TimelineChange::Kind;
    switch (change.What) {
    case K::Inserted: {
        // What the user pointed at keeps its line: lines after the new ones moved on by their count.
        const std::uint64_t from = change.Index + timeline_.Dropped();
        for (std::optional<std::uint64_t>* line : {&anchor_, &current_}) {
            if (*line && **line >= from) {
                **line += change.Count;
            }
        }
        if (match_ && match_->Line >= from) {
            match_->Line += change.Count;
        }
        if (filtered_) {
            // Lines after the new ones moved up by their count; nearly always none are.
            const std::uint64_t first = change.Index + timeline_.Dropped();
            auto it = std::lower_bound(visible_.begin(), visible_.end(), first);
            const auto at = it - visible_.begin();
            for (; it != visible_.end(); ++it) {
                *it += change.Count;
            }
            std::vector<std::uint64_t> added;
            for (std::size_t i = change.Index; i < change.Index + change.Count; ++i) {
                if (Shown(i)) {
                    added.push_back(i + timeline_.Dropped());
                }
            }
            visible_.insert(visible_.begin() + at, added.begin(), added.end());
        }
        rows_->Update();
        break;
    }
    case K::Grown:
        rows_->viewport()->update();
        break;
    case K::Dropped: {
        std::ptrdiff_t removed = static_cast<std::ptrdiff_t>(change.Count);
        if (filtered_) {
            removed = 0;
            while (!visible_.empty() && visible_.front() < timeline_.Dropped()) {
                visible_.pop_front();
                ++removed;
            }
        }
        if (match_ && match_->Line < timeline_.Dropped()) {
            match_.reset();
        }
        if (anchor_ && std::min(*anchor_, *current_) < timeline_.Dropped()) {
            anchor_.reset();
            current_.reset();
        }
        rows_->Update(removed);
        break;
    }
    case K::Cleared:
        match_.reset();
        anchor_.reset();
        current_.reset();
        Rebuild();
        break;
    case K::Sources:
        SourcesChanged();
        break;
    }
}

void TTimelineView::SourcesChanged() {
    const std::vector<std::uint32_t> sources = timeline_.Sources();
    // Check boxes: one per source there, in the order they came.
    for (auto it = boxes_.begin(); it != boxes_.end();) {
        if (!timeline_.HasSource(it->first)) {
            // Its lines stay, shown: without a box there is no way to show them again.
            if (hidden_.erase(it->first) > 0) {
                Rebuild();
            }
            it->second->hide();
            it->second->deleteLater();
            it = boxes_.erase(it);
        } else {
            ++it;
        }
    }
    QWidget* previous = nullptr;
    for (const std::uint32_t s : sources) {
        QCheckBox*& box = boxes_[s];
        if (!box) {
            box = new QCheckBox(this);
            box->setChecked(SourceShown(s));
            QPixmap swatch(10, 10);
            swatch.fill(SourceColour(timeline_.ColourIndex(s)));
            box->setIcon(QIcon(swatch));
            connect(box, &QCheckBox::toggled, this, [this, s](bool on) { SetSourceShown(s, on); });
            shownRow_->addWidget(box);
        }
        const QString name = QString::fromStdString(timeline_.SourceName(s));
        box->setText(ShortName(timeline_.SourceName(s)));
        box->setAccessibleName(QStringLiteral("Show %1").arg(name));
        box->setToolTip(QStringLiteral("Show the lines of %1").arg(name));
        if (previous) {
            setTabOrder(previous, box);
        }
        previous = box;
    }
    if (previous) {
        setTabOrder(previous, SaveButton);
    }

    // The send row's chooser: every source, those that cannot send greyed out.
    const QVariant chosen = SendPort->currentData();
    SendPort->clear();
    auto* model = qobject_cast<QStandardItemModel*>(SendPort->model());
    for (const std::uint32_t s : sources) {
        SendPort->addItem(QString::fromStdString(timeline_.SourceName(s)), s);
        const auto it = cannotSend_.find(s);
        if (model && it != cannotSend_.end() && it->second) {
            model->item(SendPort->count() - 1)->setEnabled(false);
        }
    }
    const int again = SendPort->findData(chosen);
    if (again >= 0) {
        SendPort->setCurrentIndex(again);
    } else if (chosen.isValid()) {
        // The port chosen went: no other is taken in its place without a word.
        SendPort->setCurrentIndex(-1);
        Say(QStringLiteral("The port chosen to send to is gone: choose another"));
    }
}

void TTimelineView::OpenFind() {
    if (!findBar_->isVisible()) {
        followedBeforeFind_ = rows_->Following();
    }
    findBar_->show();
    FindText->setFocus();
    FindText->selectAll();
}

void TTimelineView::CloseFind() {
    if (!findBar_->isVisible()) {
        return;
    }
    findBar_->hide();
    match_.reset();
    if (followedBeforeFind_) {
        rows_->FollowEnd(); // back to where the lines come in, as before Find
    }
    rows_->setFocus();
    rows_->viewport()->update();
}

void TTimelineView::FindNext() {
    Find(true);
}

void TTimelineView::FindPrevious() {
    Find(false);
}

std::optional<TimelineMatch> TTimelineView::CurrentMatch() const {
    if (!match_) {
        return std::nullopt;
    }
    TimelineMatch m = *match_;
    m.Line = static_cast<std::size_t>(m.Line - timeline_.Dropped());
    return m;
}

void TTimelineView::Find(bool forward) {
    if (!findBar_->isVisible()) {
        OpenFind();
    }
    const std::string pattern = FindText->text().toStdString();
    if (pattern.empty()) {
        return;
    }
    // From the match shown (past it going forward), else from the top row.
    std::size_t line = 0;
    std::size_t column = 0;
    if (const auto m = CurrentMatch()) {
        line = m->Line;
        column = forward ? m->Column + 1 : m->Column;
    } else if (RowCount() != 0) {
        line = LineOfRow(std::min(TopRow(), RowCount() - 1));
    }
    const auto found = timeline_.Find(pattern, line, column, forward, MatchCase->isChecked(),
                                      [this](std::size_t i) { return Shown(i); });
    if (!found) {
        match_.reset();
        Say(QStringLiteral("Not found: %1").arg(FindText->text()));
        rows_->viewport()->update();
        return;
    }
    match_ = *found;
    match_->Line = static_cast<std::size_t>(found->Line + timeline_.Dropped());
    Say(QString());
    if (const auto row = RowOfLine(found->Line)) {
        rows_->ShowRow(*row);
    }
    const QByteArray text = QByteArray::fromStdString(timeline_.LineText(found->Line));
    rows_->ShowColumn(rows_->fontMetrics().horizontalAdvance(
        QString::fromUtf8(text.left(static_cast<qsizetype>(found->Column)))));
}

std::optional<std::pair<std::size_t, std::size_t>> TTimelineView::Selection() const {
    if (!anchor_ || !current_) {
        return std::nullopt;
    }
    const std::uint64_t d = timeline_.Dropped();
    return std::pair{static_cast<std::size_t>(std::min(*anchor_, *current_) - d),
                     static_cast<std::size_t>(std::max(*anchor_, *current_) - d)};
}

void TTimelineView::SelectLines(std::size_t first, std::size_t last) {
    anchor_ = first + timeline_.Dropped();
    current_ = last + timeline_.Dropped();
    rows_->viewport()->update();
}

void TTimelineView::Copy() const {
    const auto selection = Selection();
    if (!selection) {
        return;
    }
    const std::string text = timeline_.SaveText(
        [this](std::chrono::system_clock::time_point at) { return SaveTimeText(at).toStdString(); },
        selection->first, selection->second + 1, [this](std::size_t i) { return Shown(i); });
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

void TTimelineView::Save() {
    if (!AskSaveFileName) {
        return;
    }
    const QString path = AskSaveFileName(this, QStringLiteral("timeline.txt"));
    if (path.isEmpty()) {
        return;
    }
    const std::string text = timeline_.SaveText(
        [this](std::chrono::system_clock::time_point at) { return SaveTimeText(at).toStdString(); }, 0,
        timeline_.Size(), [this](std::size_t i) { return Shown(i); });
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        Say(QStringLiteral("Not saved: %1: %2").arg(path, file.errorString()));
        return;
    }
    Say(QStringLiteral("Saved %1 lines to %2").arg(RowCount()).arg(path));
}

void TTimelineView::Send() {
    if (SendPort->currentIndex() < 0) {
        Say(SendPort->count() == 0 ? QStringLiteral("Not sent: there is no port to send to")
                                   : QStringLiteral("Not sent: choose the port to send to"));
        return;
    }
    const auto source = SendPort->currentData().toUInt();
    const std::string bytes = ToBytes(SendText->text()) + '\r';
    if (!OnSend || !OnSend(source, bytes)) {
        Say(QStringLiteral("Not sent: %1 is not open").arg(SendPort->currentText()));
        return;
    }
    Say(QString());
    SendText->clear();
}

void TTimelineView::Say(const QString& text) {
    status_->setText(text);
}

QString TTimelineView::StatusText() const {
    return status_->text();
}

} // namespace lintrel::terminal
