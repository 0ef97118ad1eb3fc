// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/FlowLayout.h"

#include <QWidget>
#include <algorithm>

namespace lintrel::terminal {

TFlowLayout::TFlowLayout(int across, int down) : across_(across), down_(down) {
    setContentsMargins(0, 0, 0, 0);
}

void TFlowLayout::SetNarrowest(int width) {
    narrowest_ = width;
    invalidate();
}

void TFlowLayout::addItem(QLayoutItem* item) {
    items_.emplace_back(item);
}

int TFlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* TFlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)].release();
    items_.erase(items_.begin() + index);
    return item;
}

int TFlowLayout::heightForWidth(int width) const {
    return Lay(QRect(0, 0, width, 0), false);
}

QSize TFlowLayout::minimumSize() const {
    int widest = 0;
    for (const auto& item : items_) {
        if (!item->isEmpty()) {
            widest = std::max(widest, item->sizeHint().width());
        }
    }
    const QMargins m = contentsMargins();
    const int width = std::max(widest + m.left() + m.right(), narrowest_);
    return {width, heightForWidth(width)};
}

QSize TFlowLayout::sizeHint() const {
    // All on one line.
    int width = 0;
    int height = 0;
    for (const auto& item : items_) {
        if (!item->isEmpty()) {
            width += (width > 0 ? across_ : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void TFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Lay(rect, true);
}

int TFlowLayout::Lay(const QRect& rect, bool place) const {
    const QRect inner = rect.marginsRemoved(contentsMargins());
    int y = inner.y();
    std::vector<std::pair<QLayoutItem*, QSize>> line; // what goes on the line being filled
    int width = 0;
    int height = 0;
    // The line at `y`, each item in the middle of the line's height.
    const auto end = [&] {
        int x = inner.x();
        for (const auto& [item, size] : line) {
            if (place) {
                item->setGeometry(QRect(QPoint(x, y + (height - size.height()) / 2), size));
            }
            x += size.width() + across_;
        }
    };
    for (const auto& item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize size = item->sizeHint();
        if (!line.empty() && width + across_ + size.width() > inner.width()) {
            end();
            y += height + down_;
            line.clear();
            width = height = 0;
        }
        width += (line.empty() ? 0 : across_) + size.width();
        height = std::max(height, size.height());
        line.emplace_back(item.get(), size);
    }
    end();
    return y + height - rect.y() + contentsMargins().bottom();
}

} // namespace lintrel::terminal
