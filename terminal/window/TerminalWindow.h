// SPDX-License-Identifier: GPL-3.0-or-later
// The window of several terminals: each in a tab of its own, tabs in panes
// split side by side or one above the other, one menu bar for the terminal
// in use, and the timeline of them all in a tab of its own.
#pragma once

#include "terminal/timeline/Timeline.h"
#include "terminal/window/MainForm.h"
#include "terminal/window/PaneLayout.h"
#include "terminal/window/TimelineView.h"

#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

namespace lintrel::terminal {

class TTerminalWindow;

// A pane: tabs, one in front; a tab can be dragged to another pane, or to a
// pane's right or lower edge to split it.
class TPane : public QTabWidget {
    Q_OBJECT
public:
    TPane(TTerminalWindow& window, QWidget* parent);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TTerminalWindow& window_;
};

class TTerminalWindow : public QWidget {
    Q_OBJECT
public:
    explicit TTerminalWindow(TForm1Services services = TForm1Services::System());
    ~TTerminalWindow() override;

    // A new terminal in a tab after the current one (Ctrl+T); its port box
    // proposes the first listed port no other tab holds.
    TForm1* NewTerminal();
    // The current tab moved into a new pane beside (Qt::Horizontal) or under
    // the current one; a pane's only tab stays, and a new terminal fills the new pane.
    void Split(Qt::Orientation orientation);
    // Closes a tab, asking first when a file is being sent or Auto Save
    // writes; the last terminal stays. False when it stays.
    bool CloseTab(QWidget* page);
    // The next (+1) or previous (-1) tab, over every pane (Ctrl+Tab, Ctrl+Shift+Tab).
    void StepTab(int step);
    // Puts `page` in front of its pane, with the keys.
    void Bring(QWidget* page);
    // The timeline's tab, made at first: from then on it takes every terminal's lines.
    void ShowTimeline();
    TTimelineView* TimelineView() const { return timelineView_; }
    // The plot of every terminal's numbers, made when first opened (each series named port:name
    // once a second port gives numbers).
    TPlotWindow* Plot() const { return plot_.get(); }
    void ShowPlot();
    Timeline* TimelineModel() const { return timeline_.get(); }

    // The terminals, in the order of the tabs.
    std::vector<TForm1*> Terminals() const;
    // The terminal in use: its menus are the window's.
    TForm1* Current() const { return current_; }
    std::vector<TPane*> Panes() const;
    TPane* PaneOf(const QWidget* page) const;
    // How the tabs are split, as kept.
    std::string Layout() const;
    // "tab 2 (ttyUSB0)": how a refusal names a tab.
    QString TabName(const QWidget* page) const;
    QMenuBar* MenuBar;

    // The window's own commands.
    QAction* NewTabAction;
    QAction* SplitRightAction;
    QAction* SplitDownAction;
    QAction* CloseTabAction;
    QAction* TimelineAction;

    // A tab dropped on a pane: into it, or splitting it on its right or lower quarter;
    // done by DoDrop once the drag is over.
    enum class DropAt { Into, Right, Below };
    void Drop(QWidget* page, TPane* pane, DropAt where);
    void DoDrop();

    // Moves `page` into `pane` at `index`; a pane left empty goes.
    void MoveTab(QWidget* page, TPane* pane, int index = -1);
    // Moves `page` into a new pane beside or under `pane`.
    void SplitPane(TPane* pane, QWidget* page, Qt::Orientation orientation, bool after = true);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TForm1* MakeTerminal(const KeptSettings* kept);
    TPane* MakePane();
    void AddTab(TPane* pane, QWidget* page, int index = -1);
    void SetCurrent(TForm1* form);
    void UpdateTitle(QWidget* page);
    void RemoveIfEmpty(TPane* pane);
    void RebuildMenus();
    std::vector<QWidget*> Pages() const;
    PaneNode Tree(QWidget* node) const;
    // The least size of a pane or a split at which no tab's controls are cut.
    QSize Least(const QWidget* node) const;
    QWidget* Build(const PaneNode& node, const std::vector<QWidget*>& pages);
    void RestoreKept();
    void Keep();
    void ContinueClosing(TForm1* form);
    // Takes a tab's terminal out and lets it go.
    void Discard(TForm1* form);
    void UpdateTabBars();
    void ProposeFreePort(TForm1& form) const;
    // The timeline's view, made with its model and fed by every terminal.
    TTimelineView* MakeTimeline();
    void Follow(TForm1* form);
    void Unfollow(TForm1* form);
    void DropTimeline();

    TForm1Services services_;
    std::shared_ptr<PortClaims> claims_ = std::make_shared<PortClaims>();
    QSplitter* root_;
    QMenu* tabsMenu_;
    QPointer<TForm1> current_;
    std::unique_ptr<Timeline> timeline_;
    QPointer<TTimelineView> timelineView_;
    std::map<const TForm1*, std::uint32_t> sources_; // each terminal's in the timeline
    TPane* timelineSpot_ = nullptr;                  // where a kept layout puts the timeline
    int timelineIndex_ = 0;
    bool timelineInFront_ = false;
    std::vector<QPointer<TForm1>> closing_; // tabs waiting for the disk before they close
    bool closingWindow_ = false;
    QPoint was_; // where the window stood before a split, put back when it is refused
    QMetaObject::Connection focusWatch_;
    struct PendingDrop {
        QPointer<QWidget> Page;
        QPointer<TPane> Pane;
        DropAt Where = DropAt::Into;
    };
    PendingDrop drop_;
    std::unique_ptr<KeptFile> keptFile_;
    std::unique_ptr<TPlotWindow> plot_;
    PlotSettings keptPlot_;
};

} // namespace lintrel::terminal
