// SPDX-License-Identifier: GPL-3.0-or-later
// How a window's tabs are split into panes, as a tree, and the line of text
// it is kept in: a pane is "[0,1@1]" (its tabs by number, "T" for the
// timeline, "@" the one in front); a split is "row(50:A|50:B)" (side by
// side) or "col(...)" (one above the other), each part with its share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

struct PaneNode {
    enum class Kind { Pane, Row, Column };
    Kind What = Kind::Pane;
    std::vector<int> Tabs; // a pane's tabs: terminals by number, kTimelineTab for the timeline
    int Current = 0;       // the pane's tab in front, by its place in Tabs
    std::vector<PaneNode> Parts;
    std::vector<int> Shares; // of a split, one per part
};

inline constexpr int kTimelineTab = -1;

std::string LayoutText(const PaneNode& root);
// The tree kept for `terminals` tabs, or nothing when the text is no such
// tree: a tab named twice or beyond the count, an empty pane, too deep a
// tree. Terminals the text leaves out go to its first pane.
std::optional<PaneNode> ParseLayout(std::string_view text, int terminals);

} // namespace lintrel::terminal
