// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/TerminalWindow.h"

#include "terminal/window/Application.h"
#include "terminal/window/PlotPlace.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace lintrel::terminal {

namespace {

const QString kTabMime = QStringLiteral("application/x-lintrel-tab");
const char* const kUnseen = "lintrelUnseen";

// A tab bar whose tabs can also be dragged out, to another pane or to a pane's edge.
class TPaneTabBar : public QTabBar {
public:
    // Runs once the drag has ended: what a drop asked for is done then, when
    // the panes it empties may go without taking this bar from under the drag.
    std::function<void()> AfterDrag;

    explicit TPaneTabBar(QWidget* parent) : QTabBar(parent) {
        setMovable(true);
        setElideMode(Qt::ElideMiddle);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = event->button() == Qt::LeftButton ? tabAt(event->position().toPoint()) : -1;
        QTabBar::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const QPoint at = event->position().toPoint();
        const int off = at.y() < 0 ? -at.y() : at.y() - height();
        if (pressed_ < 0 || !(event->buttons() & Qt::LeftButton) || off < QApplication::startDragDistance()) {
            QTabBar::mouseMoveEvent(event);
            return;
        }
        // Out of the bar: no longer moved along it, but carried off.
        QMouseEvent release(QEvent::MouseButtonRelease, event->position(), event->globalPosition(),
                            Qt::LeftButton, Qt::NoButton, event->modifiers());
        QTabBar::mouseReleaseEvent(&release);
        auto* tabs = qobject_cast<QTabWidget*>(parentWidget());
        QWidget* page = tabs ? tabs->widget(pressed_) : nullptr;
        pressed_ = -1;
        if (!page) {
            return;
        }
        auto* mime = new QMimeData;
        mime->setData(kTabMime, QByteArray::number(reinterpret_cast<quintptr>(page)));
        auto* drag = new QDrag(this); // Qt's own: it keeps the data until the drop is over
        drag->setMimeData(mime);
        drag->exec(Qt::MoveAction);
        drag->deleteLater();
        if (AfterDrag) {
            AfterDrag();
        }
    }

private:
    int pressed_ = -1;
};

} // namespace

TPane::TPane(TTerminalWindow& window, QWidget* parent) : QTabWidget(parent), window_(window) {
    auto* bar = new TPaneTabBar(this);
    bar->AfterDrag = [this] { window_.DoDrop(); };
    setTabBar(bar);
    setDocumentMode(true);
    setAcceptDrops(true);
    setTabsClosable(true);
    connect(this, &QTabWidget::tabCloseRequested, this,
            [this](int index) { window_.CloseTab(widget(index)); });
}

namespace {
QWidget* DraggedPage(const QMimeData* mime, const std::vector<TPane*>& panes) {
    if (!mime->hasFormat(kTabMime)) {
        return nullptr;
    }
    const quintptr id = mime->data(kTabMime).toULongLong();
    // Only a tab of this window's own panes: the number is checked, never followed blindly.
    for (const TPane* pane : panes) {
        for (int i = 0; i < pane->count(); ++i) {
            if (reinterpret_cast<quintptr>(pane->widget(i)) == id) {
                return pane->widget(i);
            }
        }
    }
    return nullptr;
}
} // namespace

void TPane::dragEnterEvent(QDragEnterEvent* event) {
    if (DraggedPage(event->mimeData(), window_.Panes())) {
        event->acceptProposedAction();
    }
}

void TPane::dragMoveEvent(QDragMoveEvent* event) {
    if (DraggedPage(event->mimeData(), window_.Panes())) {
        event->acceptProposedAction();
    }
}

void TPane::dropEvent(QDropEvent* event) {
    QWidget* page = DraggedPage(event->mimeData(), window_.Panes());
    if (!page) {
        return;
    }
    event->acceptProposedAction();
    const QPoint at = event->position().toPoint();
    // The right or the lower quarter splits the pane; elsewhere the tab joins it.
    window_.Drop(page, this,
                 at.x() > width() * 3 / 4    ? TTerminalWindow::DropAt::Right
                 : at.y() > height() * 3 / 4 ? TTerminalWindow::DropAt::Below
                                             : TTerminalWindow::DropAt::Into);
}

TTerminalWindow::TTerminalWindow(TForm1Services services) : services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Lintrel V1.2"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    MenuBar = new QMenuBar(this);
    MenuBar->setAccessibleName(QStringLiteral("Menu bar"));
    MenuBar->setNativeMenuBar(false);
    column->addWidget(MenuBar);
    root_ = new QSplitter(Qt::Horizontal, this);
    root_->setChildrenCollapsible(false);
    column->addWidget(root_, 1);

    tabsMenu_ = new QMenu(QStringLiteral("&Tabs"), this);
    const auto command = [this](const QString& text, const QKeySequence& keys, auto what) {
        QAction* action = tabsMenu_->addAction(text, this, what);
        if (!keys.isEmpty()) {
            action->setShortcut(keys);
            addAction(action); // the window's keys, whichever of its terminals is in use
        }
        return action;
    };
    NewTabAction = command(QStringLiteral("&New Terminal"), QKeySequence(Qt::CTRL | Qt::Key_T),
                           [this] { RunHandler([this] { NewTerminal(); }); });
    NewTabAction->setToolTip(QStringLiteral("A new terminal in a tab of its own, with its own port"));
    CloseTabAction =
        command(QStringLiteral("&Close Tab"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), [this] {
            const std::vector<QWidget*> pages = Pages();
            QWidget* focused = QApplication::focusWidget();
            for (QWidget* page : pages) {
                if (focused && page->isAncestorOf(focused)) {
                    CloseTab(page);
                    return;
                }
            }
            if (current_) {
                CloseTab(current_);
            }
        });
    tabsMenu_->addSeparator();
    SplitRightAction = command(QStringLiteral("Split &Right"), QKeySequence(),
                               [this] { RunHandler([this] { Split(Qt::Horizontal); }); });
    SplitDownAction = command(QStringLiteral("Split &Down"), QKeySequence(),
                              [this] { RunHandler([this] { Split(Qt::Vertical); }); });
    tabsMenu_->addSeparator();
    command(QStringLiteral("Ne&xt Tab"), QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { StepTab(1); });
    command(QStringLiteral("&Previous Tab"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
            [this] { StepTab(-1); });
    // Some keyboards send Ctrl+Shift+Tab as Tab with Shift, others as Backtab.
    auto* back = new QAction(this);
    back->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab));
    connect(back, &QAction::triggered, this, [this] { StepTab(-1); });
    addAction(back);
    tabsMenu_->addSeparator();
    TimelineAction = command(QStringLiteral("&Timeline"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
                             [this] { ShowTimeline(); });
    TimelineAction->setToolTip(
        QStringLiteral("The lines of every port on one time line, in a tab of its own"));
    connect(tabsMenu_, &QMenu::aboutToShow, this,
            [this] { CloseTabAction->setEnabled(Terminals().size() > 1); });

    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* w = now; w && w != this; w = w->parentWidget()) {
            if (auto* form = qobject_cast<TForm1*>(w)) {
                SetCurrent(form);
                return;
            }
        }
    });
    RestoreKept();
}

TTerminalWindow::~TTerminalWindow() {
    disconnect(focusWatch_); // the terminals go after this, and focus moves as they do
    Keep();
    DropTimeline();
}

TForm1* TTerminalWindow::MakeTerminal(const KeptSettings* kept) {
    TForm1Services services = services_;
    services.SettingsFile.clear(); // the window keeps every tab's settings in its own file
    services.Claims = claims_;
    auto slot = std::make_shared<QPointer<TForm1>>();
    services.Holder = [this, slot] { return TabName(slot->data()).toStdString(); };
    services.SendToPort = [this](const std::string& port, const std::string& bytes, QString& why) {
        for (TForm1* other : Terminals()) {
            Session& session = other->Connection();
            if (session.Active() && NamesPort(port, session.Comm().CommName())) {
                other->CountsMoved();
                if (!other->Core().Send(bytes)) {
                    why = QStringLiteral("%1 did not take it").arg(TabName(other));
                    return false;
                }
                return true;
            }
        }
        why = QStringLiteral("no tab has %1 open").arg(QString::fromStdString(port));
        return false;
    };
    auto* form = new TForm1(std::move(services));
    *slot = form;
    form->Embed();
    if (kept) {
        form->Restore(*kept);
    }
    form->OnTitleChanged = [this, form] {
        UpdateTitle(form);
        if (const auto it = sources_.find(form); it != sources_.end() && timeline_) {
            const std::string name = form->PortName().toStdString();
            if (timeline_->SourceName(it->second) != name) {
                timeline_->RenameSource(it->second, name);
            }
            timelineView_->SetCanSend(it->second, form->PortIsOpen);
        }
    };
    form->OnData = [this, form] {
        form->setProperty(kUnseen, true);
        UpdateTitle(form);
    };
    form->OnMayClose = [this, form] { ContinueClosing(form); };
    form->OnPlot = [this] { ShowPlot(); };
    form->OnPlotBytes = [this, form](std::string_view bytes, double seconds) {
        if (plot_) {
            plot_->Received(form->PortName().toStdString(), bytes, seconds);
        }
    };
    // The commands are the window's: one list, shown in every tab.
    form->CommandsPanel->OnChanged = [this, form](const std::vector<SavedCommand>& commands) {
        for (TForm1* other : Terminals()) {
            if (other != form) {
                other->CommandsPanel->SetCommands(commands);
            }
        }
    };
    return form;
}

TPane* TTerminalWindow::MakePane() {
    auto* pane = new TPane(*this, nullptr);
    connect(pane, &QTabWidget::currentChanged, this, [this, pane] {
        for (int i = 0; i < pane->count(); ++i) {
            QWidget* page = pane->widget(i);
            const bool shown = i == pane->currentIndex();
            if (auto* form = qobject_cast<TForm1*>(page)) {
                // Only a tab out of sight is marked when its port says something.
                form->WatchData(!shown && !page->property(kUnseen).toBool());
            }
            if (shown && page->property(kUnseen).toBool()) {
                page->setProperty(kUnseen, false);
                UpdateTitle(page);
            }
        }
        if (auto* form = qobject_cast<TForm1*>(pane->currentWidget())) {
            SetCurrent(form);
        }
    });
    return pane;
}

void TTerminalWindow::AddTab(TPane* pane, QWidget* page, int index) {
    pane->insertTab(index < 0 ? pane->count() : index, page, QString());
    UpdateTitle(page);
    UpdateTabBars();
}

void TTerminalWindow::UpdateTabBars() {
    // One terminal alone looks as it always did: no bar of one tab.
    const std::vector<TPane*> panes = Panes();
    for (TPane* p : panes) {
        p->tabBar()->setVisible(panes.size() > 1 || p->count() > 1);
    }
}

void TTerminalWindow::ProposeFreePort(TForm1& form) const {
    // A port no other tab holds, where the system lists one.
    for (int i = 0; i < form.ComPort->count(); ++i) {
        if (!claims_->Held(form.ComPort->itemText(i).toStdString())) {
            form.ComPort->setEditText(form.ComPort->itemText(i));
            return;
        }
    }
}

void TTerminalWindow::UpdateTitle(QWidget* page) {
    TPane* pane = PaneOf(page);
    if (!pane) {
        return;
    }
    const int index = pane->indexOf(page);
    const auto* form = qobject_cast<TForm1*>(page);
    const QString title = form ? form->Title() : QStringLiteral("Timeline");
    const bool unseen = page->property(kUnseen).toBool();
    // A mark for what arrived unseen, in words too for screen readers.
    pane->setTabText(index, unseen ? QStringLiteral("\u25CF ") + title : title);
    pane->setTabToolTip(index, unseen ? title + QStringLiteral(": new data") : title);
    if (page == current_) {
        setWindowTitle(QStringLiteral("Lintrel V1.2"));
    }
}

TForm1* TTerminalWindow::NewTerminal() {
    TForm1* form = MakeTerminal(nullptr);
    ProposeFreePort(*form);
    TPane* pane = current_ ? PaneOf(current_) : nullptr;
    if (!pane) {
        const std::vector<TPane*> panes = Panes();
        pane = panes.empty() ? nullptr : panes.front();
    }
    if (!pane) {
        pane = MakePane();
        root_->addWidget(pane);
    }
    AddTab(pane, form, pane->currentIndex() + 1);
    pane->setCurrentWidget(form);
    form->RxMemo->setFocus();
    SetCurrent(form);
    Follow(form);
    return form;
}

void TTerminalWindow::Split(Qt::Orientation orientation) {
    // The tab in use: the one with the keys (the timeline too), else the terminal last used.
    TPane* pane = current_ ? PaneOf(current_) : nullptr;
    const QWidget* focused = QApplication::focusWidget();
    for (TPane* p : Panes()) {
        if (focused && p->isAncestorOf(focused)) {
            pane = p;
        }
    }
    if (!pane) {
        return;
    }
    QWidget* page = pane->currentWidget();
    const int was = pane->indexOf(page);
    const bool made = pane->count() < 2;
    if (made) {
        page = MakeTerminal(nullptr);
        AddTab(pane, page);
        ProposeFreePort(*static_cast<TForm1*>(page));
    }
    const QSize before = size();
    was_ = pos();
    const int paneWidth = pane->width();
    const int paneHeight = pane->height();
    if (made) {
        Follow(static_cast<TForm1*>(page));
    }
    SplitPane(pane, page, orientation);
    // The window grows by a pane where the screen has room, so the panes keep their size.
    if (const QScreen* room = screen(); room && !isMaximized() && !isFullScreen()) {
        const QRect free = room->availableGeometry();
        if (orientation == Qt::Horizontal) {
            resize(std::min(free.width() - 16, before.width() + paneWidth), before.height());
        } else {
            resize(before.width(), std::min(free.height() - 48, before.height() + paneHeight));
        }
        const QRect frame = frameGeometry();
        move(std::clamp(frame.left(), free.left(), std::max(free.left(), free.right() - frame.width())),
             std::clamp(frame.top(), free.top(), std::max(free.top(), free.bottom() - frame.height())));
    }
    // Panes that the screen cannot hold at their least size are not made.
    const QScreen* where = screen();
    const QSize least = Least(root_) + QSize(0, MenuBar->sizeHint().height());
    if (where && (least.width() > where->availableGeometry().width() - 16 ||
                  least.height() > where->availableGeometry().height() - 48)) {
        if (made) {
            CloseTab(page);
        } else {
            MoveTab(page, pane, was);
        }
        layout()->activate();
        resize(before);
        move(was_);
        if (current_) {
            current_->ShowNote(
                orientation == Qt::Horizontal
                    ? QStringLiteral("No room for another pane beside this one on this screen.")
                    : QStringLiteral("No room for another pane under this one on this screen."));
        }
    }
}

void TTerminalWindow::SplitPane(TPane* pane, QWidget* page, Qt::Orientation orientation, bool after) {
    auto* parent = qobject_cast<QSplitter*>(pane->parentWidget());
    if (!parent || !PaneOf(page)) {
        return;
    }
    if (PaneOf(page) == pane && pane->count() == 1) {
        return; // a pane's only tab beside itself: nothing changes
    }
    TPane* fresh = MakePane();
    const int at = parent->indexOf(pane);
    QList<int> sizes = parent->sizes();
    if (parent->count() == 1) {
        parent->setOrientation(orientation);
    }
    if (parent->orientation() == orientation) {
        parent->insertWidget(at + (after ? 1 : 0), fresh);
        const int half = sizes.value(at) / 2;
        sizes[at] -= half;
        sizes.insert(at + (after ? 1 : 0), half);
        parent->setSizes(sizes);
    } else {
        auto* split = new QSplitter(orientation);
        split->setChildrenCollapsible(false);
        parent->replaceWidget(at, split);
        split->addWidget(after ? pane : fresh);
        split->addWidget(after ? fresh : pane);
        pane->show();
        split->setSizes({1, 1});
        parent->setSizes(sizes);
    }
    MoveTab(page, fresh);
}

void TTerminalWindow::Drop(QWidget* page, TPane* pane, DropAt where) {
    drop_ = {page, pane, where};
}

void TTerminalWindow::DoDrop() {
    const PendingDrop drop = std::exchange(drop_, PendingDrop{});
    if (!drop.Page || !drop.Pane || !PaneOf(drop.Page)) {
        return;
    }
    switch (drop.Where) {
    case DropAt::Right:
        SplitPane(drop.Pane, drop.Page, Qt::Horizontal);
        break;
    case DropAt::Below:
        SplitPane(drop.Pane, drop.Page, Qt::Vertical);
        break;
    case DropAt::Into:
        if (PaneOf(drop.Page) != drop.Pane) {
            MoveTab(drop.Page, drop.Pane);
        }
        break;
    }
}

void TTerminalWindow::MoveTab(QWidget* page, TPane* pane, int index) {
    TPane* from = PaneOf(page);
    if (!from || !pane) {
        return;
    }
    from->removeTab(from->indexOf(page));
    AddTab(pane, page, index);
    pane->setCurrentWidget(page);
    RemoveIfEmpty(from);
    if (auto* form = qobject_cast<TForm1*>(page)) {
        form->RxMemo->setFocus();
        SetCurrent(form);
    } else {
        page->setFocus();
    }
    UpdateTabBars();
}

void TTerminalWindow::RemoveIfEmpty(TPane* pane) {
    if (pane->count() > 0 || Panes().size() < 2) {
        return;
    }
    auto* split = qobject_cast<QSplitter*>(pane->parentWidget());
    pane->hide();
    pane->setParent(nullptr);
    pane->deleteLater();
    // A split left with one part is that part.
    if (split && split != root_ && split->count() == 1) {
        auto* outer = qobject_cast<QSplitter*>(split->parentWidget());
        if (outer) {
            const QList<int> sizes = outer->sizes();
            outer->replaceWidget(outer->indexOf(split), split->widget(0));
            split->deleteLater();
            outer->setSizes(sizes);
        }
    }
}

bool TTerminalWindow::CloseTab(QWidget* page) {
    TPane* pane = PaneOf(page);
    if (!pane) {
        return false;
    }
    closingWindow_ = false; // a close of the window the user called off earlier is over
    const QPointer<TForm1> form = qobject_cast<TForm1*>(page);
    if (page == timelineView_) {
        pane->removeTab(pane->indexOf(page));
        RemoveIfEmpty(pane);
        DropTimeline();
        UpdateTabBars();
        return true;
    }
    if (!form) {
        return false;
    }
    if (Terminals().size() < 2) {
        // The window keeps one terminal; closing the window closes it.
        form->ShowNote(QStringLiteral("The last tab stays: close the window to end Lintrel."));
        return false;
    }
    const QString work = form->WorkUnderWay();
    if (!work.isEmpty() && QMessageBox::question(this, QStringLiteral("Close Tab"),
                                                 QStringLiteral("Close %1? Now %2.").arg(TabName(page), work),
                                                 QMessageBox::Close | QMessageBox::Cancel,
                                                 QMessageBox::Cancel) != QMessageBox::Close) {
        return false;
    }
    if (!form || !PaneOf(form)) {
        return false; // gone while the box was up
    }
    if (!form->MayClose()) {
        // Closed once the disk has the rest (OnMayClose), unless the user keeps it.
        if (std::find(closing_.begin(), closing_.end(), form) == closing_.end()) {
            closing_.push_back(form);
        }
        return false;
    }
    Discard(form);
    return true;
}

void TTerminalWindow::Discard(TForm1* form) {
    TPane* pane = PaneOf(form);
    if (!pane) {
        return;
    }
    std::erase(closing_, QPointer<TForm1>(form));
    Unfollow(form);
    pane->removeTab(pane->indexOf(form));
    form->setParent(nullptr);
    form->deleteLater();
    RemoveIfEmpty(pane);
    if (form == current_) {
        // The terminal in front of the first pane takes over the menus and the keys.
        auto* next = qobject_cast<TForm1*>(Panes().front()->currentWidget());
        const std::vector<TForm1*> left = Terminals();
        SetCurrent(next ? next : (left.empty() ? nullptr : left.front()));
        if (current_) {
            current_->RxMemo->setFocus();
        }
    }
    UpdateTabBars();
}

void TTerminalWindow::ContinueClosing(TForm1* form) {
    if (closingWindow_) {
        close();
        return;
    }
    // Only the tab whose wait for the disk has ended; a tab the user kept open stays.
    if (std::find(closing_.begin(), closing_.end(), form) == closing_.end()) {
        return;
    }
    std::erase(closing_, QPointer<TForm1>(form));
    if (Terminals().size() > 1) {
        Discard(form);
    }
}

void TTerminalWindow::Bring(QWidget* page) {
    TPane* pane = PaneOf(page);
    if (!pane) {
        return;
    }
    pane->setCurrentWidget(page);
    if (auto* form = qobject_cast<TForm1*>(page)) {
        form->RxMemo->setFocus(Qt::OtherFocusReason);
        SetCurrent(form);
    } else {
        page->setFocus(Qt::OtherFocusReason);
    }
}

void TTerminalWindow::StepTab(int step) {
    const std::vector<QWidget*> pages = Pages();
    if (pages.empty()) {
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    auto at = std::find_if(pages.begin(), pages.end(),
                           [focused](QWidget* page) { return focused && page->isAncestorOf(focused); });
    if (at == pages.end()) {
        at = std::find(pages.begin(), pages.end(), static_cast<QWidget*>(current_.data()));
    }
    const int n = static_cast<int>(pages.size());
    const int from = at == pages.end() ? 0 : static_cast<int>(at - pages.begin());
    Bring(pages[static_cast<std::size_t>(((from + step) % n + n) % n)]);
}

void TTerminalWindow::ShowTimeline() {
    if (!timelineView_) {
        TPane* pane = current_ ? PaneOf(current_) : Panes().front();
        AddTab(pane, MakeTimeline(), pane->currentIndex() + 1);
    }
    PaneOf(timelineView_)->setCurrentWidget(timelineView_);
    timelineView_->setFocus();
}

TTimelineView* TTerminalWindow::MakeTimeline() {
    timeline_ = std::make_unique<Timeline>();
    auto* view = new TTimelineView(*timeline_);
    timelineView_ = view;
    view->setAccessibleName(QStringLiteral("Timeline"));
    view->AskSaveFileName = [this](QWidget* parent, const QString& proposed) {
        if (!services_.AskSaveFileName) {
            return QString();
        }
        int filter = 0;
        // Where the terminal in use proposes its logs (made where the desktop names it), under the time.
        const QString folder = current_ ? current_->PlotFolder() : services_.HomeDirectory;
        const QDateTime now = services_.Now ? services_.Now() : QDateTime::currentDateTime();
        const QString name =
            QStringLiteral("timeline-%1.txt").arg(now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
        Q_UNUSED(proposed);
        return services_.AskSaveFileName(
            parent, QDir(folder).filePath(name),
            {QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")}, filter);
    };
    view->OnSend = [this](std::uint32_t source, const std::string& bytes) {
        for (const auto& [form, id] : sources_) {
            if (id == source) {
                auto* to = const_cast<TForm1*>(form);
                to->CountsMoved();
                return to->Core().Send(bytes);
            }
        }
        return false;
    };
    for (TForm1* form : Terminals()) {
        Follow(form);
    }
    return view;
}

void TTerminalWindow::Follow(TForm1* form) {
    if (!timeline_ || sources_.contains(form)) {
        return;
    }
    const std::uint32_t id = timeline_->AddSource(form->PortName().toStdString());
    sources_[form] = id;
    timelineView_->SetCanSend(id, form->PortIsOpen);
    // The lines from now on: what came before is in each terminal's own log.
    form->Core().OnLogBytes = [this, id](std::string_view bytes, std::chrono::system_clock::time_point at) {
        timeline_->Received(id, bytes, at);
    };
}

void TTerminalWindow::Unfollow(TForm1* form) {
    if (const auto it = sources_.find(form); it != sources_.end()) {
        form->Core().OnLogBytes = nullptr;
        timeline_->RemoveSource(it->second); // its lines stay
        sources_.erase(it);
    }
}

void TTerminalWindow::DropTimeline() {
    for (auto& [form, id] : sources_) {
        const_cast<TForm1*>(form)->Core().OnLogBytes = nullptr;
    }
    sources_.clear();
    if (timelineView_) {
        // Gone before the model it is bound to: taken from its pane, and owned here to its end.
        timelineView_->setParent(nullptr);
        const std::unique_ptr<TTimelineView> gone(timelineView_.data());
    }
    timeline_.reset();
}

void TTerminalWindow::ShowPlot() {
    if (!plot_) {
        const QString folder = current_ ? current_->PlotFolder() : services_.HomeDirectory;
        PlotServices s = TForm1::NewPlotServices(services_, folder);
        plot_ = std::make_unique<TPlotWindow>(std::move(s), this);
        plot_->Restore(keptPlot_);
        if (current_) {
            PutPlot(*this, *current_->RxMemo, *plot_, keptPlot_.Place);
        }
    }
    plot_->show();
    plot_->raise();
    plot_->activateWindow();
}

void TTerminalWindow::SetCurrent(TForm1* form) {
    if (form == current_) {
        return;
    }
    current_ = form;
    RebuildMenus();
}

void TTerminalWindow::RebuildMenus() {
    MenuBar->clear();
    if (current_) {
        const QList<QAction*> menus = current_->MenuBar->actions();
        for (QAction* menu : menus) {
            MenuBar->addAction(menu);
        }
        // Tabs before Help, which stays last.
        MenuBar->insertMenu(menus.isEmpty() ? nullptr : menus.back(), tabsMenu_);
    } else {
        MenuBar->addMenu(tabsMenu_);
    }
}

std::vector<TPane*> TTerminalWindow::Panes() const {
    std::vector<TPane*> panes;
    const std::function<void(QWidget*)> walk = [&](QWidget* node) {
        if (auto* pane = qobject_cast<TPane*>(node)) {
            panes.push_back(pane);
        } else if (auto* split = qobject_cast<QSplitter*>(node)) {
            for (int i = 0; i < split->count(); ++i) {
                walk(split->widget(i));
            }
        }
    };
    walk(root_);
    return panes;
}

std::vector<QWidget*> TTerminalWindow::Pages() const {
    std::vector<QWidget*> pages;
    for (const TPane* pane : Panes()) {
        for (int i = 0; i < pane->count(); ++i) {
            pages.push_back(pane->widget(i));
        }
    }
    return pages;
}

std::vector<TForm1*> TTerminalWindow::Terminals() const {
    std::vector<TForm1*> forms;
    for (QWidget* page : Pages()) {
        if (auto* form = qobject_cast<TForm1*>(page)) {
            forms.push_back(form);
        }
    }
    return forms;
}

TPane* TTerminalWindow::PaneOf(const QWidget* page) const {
    for (TPane* pane : Panes()) {
        if (page && pane->indexOf(const_cast<QWidget*>(page)) >= 0) {
            return pane;
        }
    }
    return nullptr;
}

QString TTerminalWindow::TabName(const QWidget* page) const {
    const std::vector<QWidget*> pages = Pages();
    const auto at = std::find(pages.begin(), pages.end(), page);
    if (at == pages.end()) {
        return QStringLiteral("another tab");
    }
    const auto* form = qobject_cast<const TForm1*>(page);
    return QStringLiteral("tab %1 (%2)")
        .arg(at - pages.begin() + 1)
        .arg(form ? form->Title() : QStringLiteral("Timeline"));
}

PaneNode TTerminalWindow::Tree(QWidget* node) const {
    PaneNode out;
    if (auto* pane = qobject_cast<TPane*>(node)) {
        const std::vector<TForm1*> forms = Terminals();
        for (int i = 0; i < pane->count(); ++i) {
            const auto at = std::find(forms.begin(), forms.end(), pane->widget(i));
            out.Tabs.push_back(at == forms.end() ? kTimelineTab : static_cast<int>(at - forms.begin()));
        }
        out.Current = std::max(0, pane->currentIndex());
        return out;
    }
    auto* split = qobject_cast<QSplitter*>(node);
    if (split->count() == 1) {
        return Tree(split->widget(0));
    }
    out.What = split->orientation() == Qt::Horizontal ? PaneNode::Kind::Row : PaneNode::Kind::Column;
    const QList<int> sizes = split->sizes();
    for (int i = 0; i < split->count(); ++i) {
        out.Parts.push_back(Tree(split->widget(i)));
        out.Shares.push_back(std::max(1, sizes.value(i)));
    }
    return out;
}

QSize TTerminalWindow::Least(const QWidget* node) const {
    if (const auto* pane = qobject_cast<const TPane*>(node)) {
        // The largest least size of its tabs, under its bar.
        QSize least;
        for (int i = 0; i < pane->count(); ++i) {
            const QWidget* page = pane->widget(i);
            least = least.expandedTo(page->minimumSize().expandedTo(page->minimumSizeHint()));
        }
        return least + QSize(0, pane->tabBar()->sizeHint().height());
    }
    const auto* split = qobject_cast<const QSplitter*>(node);
    QSize least;
    for (int i = 0; split && i < split->count(); ++i) {
        const QSize part = Least(split->widget(i));
        const int handle = i > 0 ? split->handleWidth() : 0;
        least = split->orientation() == Qt::Horizontal
                    ? QSize(least.width() + part.width() + handle, std::max(least.height(), part.height()))
                    : QSize(std::max(least.width(), part.width()), least.height() + part.height() + handle);
    }
    return least;
}

std::string TTerminalWindow::Layout() const {
    return LayoutText(Tree(root_));
}

QWidget* TTerminalWindow::Build(const PaneNode& node, const std::vector<QWidget*>& pages) {
    if (node.What == PaneNode::Kind::Pane) {
        TPane* pane = MakePane();
        for (const int tab : node.Tabs) {
            if (tab != kTimelineTab) {
                pane->addTab(pages[static_cast<std::size_t>(tab)], QString());
            } else {
                timelineSpot_ = pane;
                timelineIndex_ = pane->count();
                timelineInFront_ = node.Tabs[static_cast<std::size_t>(node.Current)] == kTimelineTab;
            }
        }
        // The tab in front by its page: the timeline goes in later, before or after it.
        const int front = node.Tabs[static_cast<std::size_t>(node.Current)];
        if (front != kTimelineTab) {
            pane->setCurrentWidget(pages[static_cast<std::size_t>(front)]);
        }
        return pane;
    }
    auto* split = new QSplitter(node.What == PaneNode::Kind::Row ? Qt::Horizontal : Qt::Vertical);
    split->setChildrenCollapsible(false);
    QList<int> shares;
    for (std::size_t i = 0; i < node.Parts.size(); ++i) {
        split->addWidget(Build(node.Parts[i], pages));
        shares << node.Shares[i];
    }
    split->setSizes(shares);
    return split;
}

void TTerminalWindow::RestoreKept() {
    std::optional<KeptWindow> kept;
    if (!services_.SettingsFile.isEmpty()) {
        keptFile_ = std::make_unique<KeptFile>(services_.SettingsFile);
        std::string said;
        kept = keptFile_->ReadWindow(said);
        if (!said.empty()) {
            std::fprintf(stderr, "%s\n", said.c_str());
        }
    }
    std::vector<QWidget*> pages;
    if (kept) {
        for (KeptSettings& tab : kept->Tabs) {
            tab.Commands = kept->Tabs.front().Commands; // the window's, shown in every tab
            pages.push_back(MakeTerminal(&tab));
        }
        keptPlot_ = kept->Tabs.front().Plot;
    } else {
        pages.push_back(MakeTerminal(nullptr));
    }
    const QSize first = pages.front()->size(); // the size a terminal chose for itself
    const auto tree = kept ? ParseLayout(kept->Layout, static_cast<int>(pages.size())) : std::nullopt;
    PaneNode one;
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
        one.Tabs.push_back(i);
    }
    QWidget* top = Build(tree ? *tree : one, pages);
    if (auto* split = qobject_cast<QSplitter*>(top)) {
        // The tree's top split is the window's own.
        root_->setOrientation(split->orientation());
        const QList<int> sizes = split->sizes();
        while (split->count() > 0) {
            root_->addWidget(split->widget(0));
        }
        split->deleteLater();
        root_->setSizes(sizes);
    } else {
        root_->addWidget(top);
    }
    for (QWidget* page : pages) {
        UpdateTitle(page);
    }
    UpdateTabBars();
    for (TPane* p : Panes()) {
        emit p->currentChanged(p->currentIndex());
    }
    const std::vector<TForm1*> forms = Terminals();
    const int current = kept ? std::clamp(kept->Current, 0, static_cast<int>(forms.size()) - 1) : 0;
    SetCurrent(forms[static_cast<std::size_t>(current)]);
    if (timelineSpot_) {
        AddTab(timelineSpot_, MakeTimeline(), timelineIndex_);
        if (timelineInFront_) {
            timelineSpot_->setCurrentWidget(timelineView_);
        }
        timelineSpot_ = nullptr;
    }
    if (kept && !kept->Tabs.front().Geometry.isEmpty()) {
        restoreGeometry(kept->Tabs.front().Geometry);
    } else {
        resize(first);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
    }
    current_->RxMemo->setFocus();
}

void TTerminalWindow::Keep() {
    if (!keptFile_) {
        return;
    }
    KeptWindow w;
    const std::vector<TForm1*> forms = Terminals();
    for (const TForm1* form : forms) {
        w.Tabs.push_back(form->Kept());
    }
    if (w.Tabs.empty()) {
        return;
    }
    const auto at = std::find(forms.begin(), forms.end(), current_.data());
    w.Current = at == forms.end() ? 0 : static_cast<int>(at - forms.begin());
    // The window's own: its place, and the commands and plot of the terminal last used.
    KeptSettings& first = w.Tabs.front();
    first.Geometry = saveGeometry();
    first.Commands = w.Tabs[static_cast<std::size_t>(w.Current)].Commands;
    first.Plot = plot_ ? plot_->Settings() : keptPlot_;
    if (forms.size() > 1 || timeline_) {
        w.Layout = Layout();
    }
    std::string said;
    keptFile_->WriteWindow(w, said);
    if (!said.empty()) {
        std::fprintf(stderr, "%s\n", said.c_str());
    }
}

void TTerminalWindow::closeEvent(QCloseEvent* event) {
    closingWindow_ = true;
    for (TForm1* form : Terminals()) {
        if (!form->MayClose()) {
            event->ignore(); // closed again once the disk has the rest
            return;
        }
    }
    event->accept();
}

} // namespace lintrel::terminal
