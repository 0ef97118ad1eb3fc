// SPDX-License-Identifier: GPL-3.0-or-later
// Received bytes from one or more ports into a plot's samples. Each port's
// lines are assembled apart, so half a line from one never joins another's
// bytes, and each is read into series of its own.
#pragma once

#include "terminal/plot/PlotLine.h"
#include "terminal/plot/PlotModel.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lintrel::terminal {

class PlotFeed {
public:
    // A chunk from `source` (a port's short name; "" where there is only one)
    // whose first byte was read at `seconds`. True when `model` gained
    // samples or series.
    bool Feed(PlotModel& model, std::string_view source, std::string_view chunk, double seconds,
              const PlotParse& how);
    // Bytes from `source` that went by unread: the line they fall in is not read.
    void Skip(std::string_view source, std::string_view chunk);
    // Every source's line being received is dropped up to its end.
    void DropLines();
    // Every source's partial line is forgotten.
    void Clear();

private:
    PlotLineSplitter& Lines(std::string_view source);

    // A port or a few: a search is cheaper than a map, and the last one used
    // is looked at first, as chunks come in runs from one port.
    std::vector<std::pair<std::string, PlotLineSplitter>> sources_;
    std::size_t last_ = 0;
    PlotLine parsed_; // the line being read, kept for its room
};

} // namespace lintrel::terminal
