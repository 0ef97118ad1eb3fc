// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/plot/PlotFeed.h"

namespace lintrel::terminal {

PlotLineSplitter& PlotFeed::Lines(std::string_view source) {
    if (last_ < sources_.size() && sources_[last_].first == source) {
        return sources_[last_].second;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].first == source) {
            last_ = i;
            return sources_[i].second;
        }
    }
    sources_.emplace_back(std::string(source), PlotLineSplitter());
    last_ = sources_.size() - 1;
    return sources_.back().second;
}

bool PlotFeed::Feed(PlotModel& model, std::string_view source, std::string_view chunk, double seconds,
                    const PlotParse& how) {
    const std::uint64_t before = model.Total();
    const std::size_t series = model.SeriesCount();
    Lines(source).Feed(chunk, seconds, [&](std::string_view line, double at) {
        ParsePlotLine(line, how, parsed_);
        model.Add(source, parsed_, at);
    });
    return model.Total() != before || model.SeriesCount() != series;
}

void PlotFeed::Skip(std::string_view source, std::string_view chunk) {
    Lines(source).Skip(chunk);
}

void PlotFeed::DropLines() {
    for (auto& [name, lines] : sources_) {
        lines.DropLine();
    }
}

void PlotFeed::Clear() {
    sources_.clear();
    last_ = 0;
}

} // namespace lintrel::terminal
