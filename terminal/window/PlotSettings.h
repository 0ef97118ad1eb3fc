// SPDX-License-Identifier: GPL-3.0-or-later
// What the plot window keeps between runs.
#pragma once

#include "terminal/plot/PlotModel.h"

#include <QRect>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace lintrel::terminal {

// How much of the newest data is in view: samples, or seconds.
inline constexpr std::uint32_t kDefaultSpan[] = {1000, 10};
inline constexpr std::uint32_t kLongestSpan = 10'000'000;
// How many samples of each series are kept.
inline constexpr std::uint32_t kLeastKeep = 1000;
inline constexpr std::uint32_t kMostKeep = 10'000'000;

struct PlotSettings {
    // Where it was: its frame's top left, and its size; none before it was first opened.
    std::optional<QRect> Place;
    PlotAxis XAxis = PlotAxis::Samples;
    std::uint32_t Span = kDefaultSpan[0];
    std::uint32_t Keep = PlotModel::kDefaultCapacity;
    std::optional<bool> DecimalComma; // none: as the locale writes numbers, until the user chooses
    QStringList Hidden;               // the series unticked in the legend, by the names it shows
};

} // namespace lintrel::terminal
