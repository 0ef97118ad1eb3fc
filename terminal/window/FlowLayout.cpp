// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/FlowLayout.h"

#include <QWidget>
#include <memory>

namespace lintrel::terminal {

TFlowLayout::TFlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setSpacing(spacing);
}

TFlowLayout::TFlowLayout(int across, int down) : down_(down) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(across);
}

void TFlowLayout::SetNarrowest(int width) {
    narrowest_ = width;
    invalidate();
}

TFlowLayout::~TFlowLayout() {
    while (!items_.isEmpty()) {
        std::unique_ptr<QLayoutItem> item(items_.takeFirst()); // the layout owns its items
    }
}

void TFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* TFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

void TFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

QSize TFlowLayout::sizeHint() const {
    // One line: every item side by side.
    const QMargins m = contentsMargins();
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        width += (width > 0 ? spacing() : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize TFlowLayout::minimumSize() const {
    // As narrow as the widest item; as high as the lines take at that width.
    const QMargins m = contentsMargins();
    int width = 0;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            width = std::max(width, item->sizeHint().width());
        }
    }
    width = std::max(width + m.left() + m.right(), narrowest_);
    return {width, heightForWidth(width)};
}

int TFlowLayout::Arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    struct Placed {
        QLayoutItem* Item;
        QSize Size;
        int Line;
        int X;
    };
    std::vector<Placed> placed;
    std::vector<int> lineHeights{0};
    int x = area.x();
    int line = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize size = item->sizeHint();
        if (x > area.x() && x + size.width() > area.right() + 1) {
            ++line;
            lineHeights.push_back(0);
            x = area.x();
        }
        placed.push_back({item, size, line, x});
        lineHeights.back() = std::max(lineHeights.back(), size.height());
        x += size.width() + spacing();
    }
    int height = 0;
    for (const int h : lineHeights) {
        height += h;
    }
    const int down = down_ >= 0 ? down_ : spacing();
    height += down * (static_cast<int>(lineHeights.size()) - 1);
    if (apply) {
        // Those meant for the right edge move there, on the line they ended on.
        const int last = placed.empty() ? 0 : placed.back().Line;
        int shift = 0;
        if (rightFrom_ >= 0 && !placed.empty()) {
            shift = area.right() + 1 - (placed.back().X + placed.back().Size.width());
        }
        std::vector<int> tops{area.y()};
        for (std::size_t i = 1; i < lineHeights.size(); ++i) {
            tops.push_back(tops.back() + lineHeights[i - 1] + down);
        }
        // A line's room left over goes to its first item that takes more (a text field).
        std::vector<int> slack(lineHeights.size(), 0);
        std::vector<const QLayoutItem*> grows(lineHeights.size(), nullptr);
        for (const Placed& p : placed) {
            const auto on = static_cast<std::size_t>(p.Line);
            slack[on] = std::max(0, area.right() + 1 - (p.X + p.Size.width()));
            if (!grows[on] && (p.Item->expandingDirections() & Qt::Horizontal)) {
                grows[on] = p.Item;
            }
        }
        int widened = 0;
        int onLine = -1;
        for (const Placed& p : placed) {
            const auto on = static_cast<std::size_t>(p.Line);
            if (p.Line != onLine) {
                onLine = p.Line;
                widened = 0;
            }
            const int index = static_cast<int>(items_.indexOf(p.Item));
            const bool right = !grows[on] && rightFrom_ >= 0 && index >= rightFrom_ && p.Line == last;
            const int left = p.X + (right ? shift : 0) + widened;
            int w = std::min(p.Size.width(), area.width());
            if (p.Item == grows[on]) {
                w += slack[on];
                widened = slack[on];
            }
            const int h = lineHeights[on];
            p.Item->setGeometry(QRect(left, tops[on] + (h - p.Size.height()) / 2, w, p.Size.height()));
        }
    }
    return height + m.top() + m.bottom();
}

} // namespace lintrel::terminal
