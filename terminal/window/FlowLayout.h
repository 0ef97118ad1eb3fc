// SPDX-License-Identifier: GPL-3.0-or-later
// A row of widgets that wraps onto more lines where the window is narrow.
#pragma once

#include <QLayout>
#include <memory>
#include <vector>

namespace lintrel::terminal {

class TFlowLayout : public QLayout {
public:
    // `across`: the room between items on a line; `down`: between lines.
    TFlowLayout(int across, int down);

    // Its minimum height is what it takes at this width (or at its widest item, if wider):
    // the least the window gives it.
    void SetNarrowest(int width);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The height the items take within `rect`'s width; placed there if `place`.
    int Lay(const QRect& rect, bool place) const;

    std::vector<std::unique_ptr<QLayoutItem>> items_;
    int across_;
    int down_;
    int narrowest_ = 0;
};

} // namespace lintrel::terminal
