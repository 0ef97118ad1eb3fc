// SPDX-License-Identifier: GPL-3.0-or-later
// A row of controls that goes on to a second line, and a third, when the
// window is too narrow for it, so that no control is ever cut. A line's room
// left over goes to its first item that takes more (a text field); items
// after AlignRestRight keep to the right edge where they end on the last line.
#pragma once

#include <QLayout>
#include <QList>

namespace lintrel::terminal {

class TFlowLayout : public QLayout {
public:
    explicit TFlowLayout(QWidget* parent, int spacing = 6);
    // Inside another layout: `across` between items on a line, `down` between lines.
    TFlowLayout(int across, int down);
    ~TFlowLayout() override;

    // Its minimum is what it takes at this width (or at its widest item, if
    // wider): the least the window gives it.
    void SetNarrowest(int width);

    // The items from here on keep to the right edge where they fit on the last line.
    void AlignRestRight() { rightFrom_ = static_cast<int>(items_.size()); }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Lays the items out in `rect` (only measures unless `apply`): the height taken.
    int Arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int rightFrom_ = -1;
    int down_ = -1; // between lines; the spacing when not given
    int narrowest_ = 0;
};

} // namespace lintrel::terminal
