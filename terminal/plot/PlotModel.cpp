// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/plot/PlotModel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace lintrel::terminal {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The ring is a whole number of blocks, so that block summaries go round it in step with the
// samples: a capacity of kBlock + 1 gives two blocks. A capacity of 0 counts as 1.
std::size_t WholeBlocks(std::size_t capacity) {
    const std::size_t blocks =
        (std::max<std::size_t>(capacity, 1) + PlotModel::kBlock - 1) / PlotModel::kBlock;
    return blocks * PlotModel::kBlock;
}

std::string PlaceName(std::size_t place) {
    return "Series " + std::to_string(place + 1);
}

// Quotes only where the text would break the row: a"b is written as "a""b".
void CsvField(std::ostream& out, const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out << text;
        return;
    }
    out << '"';
    for (char c : text) {
        out << c;
        if (c == '"') {
            out << '"';
        }
    }
    out << '"';
}

} // namespace

PlotModel::PlotModel(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), ring_(WholeBlocks(capacity)), times_(NewColumn()) {}

std::size_t PlotModel::SourceIndex(std::string_view source) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].Name == source) {
            return i;
        }
    }
    sources_.push_back({std::string(source), {}, false});
    return sources_.size() - 1;
}

std::string PlotModel::Shown(std::size_t source, const std::string& own) const {
    const std::string& prefix = sources_[source].Name;
    return sampled_ < 2 || prefix.empty() ? own : prefix + ":" + own;
}

PlotModel::Series* PlotModel::Find(std::size_t source, const PlotField& field, std::size_t place) {
    for (Series& s : series_) {
        if (s.Source == source &&
            (field.Label.empty() ? (s.Key.empty() && s.Place == place) : s.Key == field.Label)) {
            return &s;
        }
    }
    if (series_.size() == kMaxSeries) {
        return nullptr;
    }
    const std::vector<std::string>& header = sources_[source].Header;
    Series& s = series_.emplace_back();
    s.Source = source;
    s.Key = field.Label;
    s.Place = place;
    s.Own = !field.Label.empty() ? field.Label : place < header.size() ? header[place] : PlaceName(place);
    s.Name = Shown(source, s.Own);
    // Not mentioned until now.
    const std::size_t kept = times_.size();
    s.Values = NewColumn();
    for (std::size_t i = 0; i < kept; ++i) {
        s.Values.push_back(Absent());
    }
    // Every block slot in use so far, a whole ring's once it has gone round.
    s.BlockMin.assign((kept + kBlock - 1) / kBlock, kInf);
    s.BlockMax.assign(s.BlockMin.size(), -kInf);
    return &s;
}

// The piece size comes from ring_, so ring_ must have its new value before a column is made.
SampleColumn PlotModel::NewColumn() const {
    // Pieces of 128 KiB, or the whole ring when it is smaller.
    return SampleColumn(std::min<std::size_t>(std::size_t{1} << 14, std::bit_ceil(ring_)));
}

// Samples must be stored in order with none left out, or the slot would lie past the column's end
// while the ring fills.
void PlotModel::Store(SampleColumn& into, std::uint64_t sample, double value) const {
    const std::size_t slot = Slot(sample);
    if (slot == into.size()) {
        into.push_back(value); // still filling the ring
    } else {
        into[slot] = value;
    }
}

void PlotModel::Push(Series& series, std::uint64_t sample, double value) {
    Store(series.Values, sample, value);
    const std::size_t block = BlockSlot(sample / kBlock);
    if (block >= series.BlockMin.size()) {
        series.BlockMin.resize(block + 1, kInf);
        series.BlockMax.resize(block + 1, -kInf);
    }
    // The slot may still hold the block from one round earlier, and min and max can only widen.
    // After SetCapacity the first sample, base_, may stand inside a block, so it starts a summary
    // too.
    if (sample % kBlock == 0 || sample == base_) {
        series.BlockMin[block] = kInf;
        series.BlockMax[block] = -kInf;
    }
    // Leaves out the same values as the scan in Extremes, so a summary and a scan of the same
    // block agree.
    if (std::isfinite(value)) {
        series.BlockMin[block] = std::min(series.BlockMin[block], value);
        series.BlockMax[block] = std::max(series.BlockMax[block], value);
    }
}

void PlotModel::Add(std::string_view sourceName, const PlotLine& line, double seconds) {
    if (line.Is == PlotLine::Nothing) {
        return;
    }
    const std::size_t source = SourceIndex(sourceName);
    Feeder& from = sources_[source];
    if (line.Is == PlotLine::Header) {
        // Before data there are no series to rename; after it, renaming them
        // (the samples before included) on a log message's say-so would be wrong.
        if (!from.Sampled) {
            from.Header = line.Names;
        }
        return;
    }
    if (!from.Sampled) {
        from.Sampled = true;
        if (++sampled_ == 2) {
            // From now on a name must say which port its series came from.
            for (Series& s : series_) {
                s.Name = Shown(s.Source, s.Own);
            }
        }
    }
    // Each series' value in this sample. A short row misses the placed values
    // after its last; a series the line does not speak of is absent.
    std::array<double, kMaxSeries> values;
    values.fill(Absent());
    std::size_t place = 0;
    for (const PlotField& field : line.Fields) {
        Series* s = Find(source, field, place);
        if (field.Label.empty()) {
            ++place;
        }
        if (s == nullptr) {
            ++ignored_;
            continue;
        }
        values[static_cast<std::size_t>(s - series_.data())] = field.Value;
    }
    if (place > 0) {
        for (std::size_t i = 0; i < series_.size(); ++i) {
            if (series_[i].Source == source && series_[i].Key.empty() && series_[i].Place >= place) {
                values[i] = kNaN;
            }
        }
    }
    ignored_ += line.Dropped;
    if (total_ == 0) {
        origin_ = std::isfinite(seconds) ? seconds : 0.0;
        seconds = origin_;
    } else if (const double last = Time(total_ - 1); !(seconds >= last)) {
        seconds = last;
    }
    const std::uint64_t sample = total_;
    Store(times_, sample, seconds);
    for (std::size_t i = 0; i < series_.size(); ++i) {
        Push(series_[i], sample, values[i]);
    }
    ++total_;
    if (total_ - first_ > capacity_) {
        first_ = total_ - capacity_;
    }
}

void PlotModel::Clear() {
    total_ = 0;
    first_ = 0;
    base_ = 0;
    ignored_ = 0;
    times_ = NewColumn();
    series_.clear();
    sources_.clear();
    sampled_ = 0;
}

// Keeps the newest samples under their old numbers: with 1000 samples added, 500 of them kept and
// a new capacity of 300, those from 700 on remain.
void PlotModel::SetCapacity(std::size_t capacity) {
    capacity = std::max<std::size_t>(capacity, 1);
    const std::uint64_t keep = std::min<std::uint64_t>(Count(), capacity);
    const std::uint64_t from = total_ - keep;
    // Copied out first, since the slots of the old samples are found by the ring about to change.
    std::vector<double> times;
    std::vector<std::vector<double>> values(series_.size());
    for (std::uint64_t s = from; s < total_; ++s) {
        times.push_back(Time(s));
        for (std::size_t i = 0; i < series_.size(); ++i) {
            values[i].push_back(Value(i, s));
        }
    }
    capacity_ = capacity;
    ring_ = WholeBlocks(capacity);
    base_ = from;
    first_ = from;
    times_ = NewColumn();
    for (Series& s : series_) {
        s.Values = NewColumn();
        s.BlockMin.clear();
        s.BlockMax.clear();
    }
    // Replayed through Push in sample order, which rebuilds the block summaries as well.
    for (std::uint64_t s = from; s < total_; ++s) {
        const std::size_t k = static_cast<std::size_t>(s - from);
        Store(times_, s, times[k]);
        for (std::size_t i = 0; i < series_.size(); ++i) {
            Push(series_[i], s, values[i][k]);
        }
    }
}

// Gives total_ when every kept sample is earlier, and the first of several samples with equal
// times.
std::uint64_t PlotModel::FirstAtOrAfter(double seconds) const {
    std::uint64_t lo = First();
    std::uint64_t hi = total_;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (Time(mid) < seconds) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Column c takes the samples from bounds[c] up to bounds[c + 1]. With samples 0 to 9 kept, x from
// 0 to 10 and width 4, the edges 0, 2.5, 5, 7.5 and 10 give 0, 3, 5, 8 and 10.
std::vector<std::uint64_t> PlotModel::ColumnBounds(PlotAxis axis, double x0, double x1, int width) const {
    std::vector<std::uint64_t> bounds(static_cast<std::size_t>(std::max(width, 0)) + 1);
    const double first = static_cast<double>(First());
    const double total = static_cast<double>(total_);
    for (std::size_t c = 0; c < bounds.size(); ++c) {
        const double x = x0 + (x1 - x0) * static_cast<double>(c) / std::max(width, 1);
        if (axis == PlotAxis::Seconds) {
            bounds[c] = FirstAtOrAfter(x);
        } else {
            // Clamped before the cast, because converting a negative or too large double to an
            // unsigned integer is undefined.
            bounds[c] = static_cast<std::uint64_t>(std::clamp(std::ceil(x), first, total));
        }
    }
    return bounds;
}

// From kBlock + 1 to 3 * kBlock + 1, the samples before 2 * kBlock are scanned, the next block is
// read from its summary and the last sample is scanned. With no finite value, lo stays +inf and hi
// -inf.
void PlotModel::Extremes(const Series& series, std::uint64_t from, std::uint64_t to, double& lo,
                         double& hi) const {
    lo = kInf;
    hi = -kInf;
    // Samples one by one, the ring's slot stepped rather than divided for.
    const auto scan = [&](std::uint64_t a, std::uint64_t b) {
        if (a >= b) {
            return;
        }
        series.Values.Runs(Slot(a), static_cast<std::size_t>(b - a), ring_,
                           [&](const double* v, std::size_t n) {
                               for (std::size_t k = 0; k < n; ++k) {
                                   if (std::isfinite(v[k])) {
                                       lo = std::min(lo, v[k]);
                                       hi = std::max(hi, v[k]);
                                   }
                               }
                           });
    };
    const std::uint64_t firstWhole = (from + kBlock - 1) / kBlock * kBlock;
    const std::uint64_t endWhole = to / kBlock * kBlock;
    // With no whole block inside, firstWhole may lie beyond `to`, so the split below would read
    // outside the range.
    if (firstWhole >= endWhole) {
        scan(from, to);
        return;
    }
    scan(from, firstWhole);
    // A whole block in the range was wholly kept: its summary stands for it.
    const std::size_t blocks = ring_ / kBlock;
    std::size_t block = BlockSlot(firstWhole / kBlock);
    for (std::uint64_t k = firstWhole; k < endWhole; k += kBlock) {
        lo = std::min(lo, series.BlockMin[block]);
        hi = std::max(hi, series.BlockMax[block]);
        if (++block == blocks) {
            block = 0;
        }
    }
    scan(endWhole, to);
}

// Columns without anything to show are left out, so a result is matched to its pixel by X, not by
// its index.
std::vector<PlotColumn> PlotModel::Decimate(std::size_t series, std::span<const std::uint64_t> bounds) const {
    std::vector<PlotColumn> columns;
    if (series >= series_.size() || bounds.size() < 2) {
        return columns;
    }
    const Series& s = series_[series];
    const std::uint64_t first = First();
    for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
        // The bounds may reach outside the kept samples, whose slots now hold others or nothing.
        const std::uint64_t from = std::max(bounds[c], first);
        const std::uint64_t to = std::min(bounds[c + 1], total_);
        if (from >= to) {
            continue;
        }
        PlotColumn column;
        column.X = static_cast<int>(c);
        std::uint64_t a = from;
        bool said = false; // a gap or a value no chart draws, not only absence
        while (a < to && !std::isfinite(s.Values[Slot(a)])) {
            said = said || !IsAbsent(s.Values[Slot(a)]);
            ++a;
        }
        // A column with only absent values adds nothing; one with a NaN or an infinity among them
        // is a gap.
        if (a == to) {
            if (said) {
                column.Gap = true;
                columns.push_back(column);
            }
            continue;
        }
        std::uint64_t b = to - 1;
        // Needs no lower limit: the value at a is finite, so the walk stops there at the latest.
        while (!std::isfinite(s.Values[Slot(b)])) {
            --b;
        }
        column.First = s.Values[Slot(a)];
        column.Last = s.Values[Slot(b)];
        Extremes(s, a, b + 1, column.Min, column.Max);
        columns.push_back(column);
    }
    return columns;
}

// Counts the room the summaries have reserved, not just what they use; names are not included.
std::size_t PlotModel::MemoryBytes() const {
    std::size_t bytes = times_.Bytes();
    for (const Series& s : series_) {
        bytes += s.Values.Bytes() + (s.BlockMin.capacity() + s.BlockMax.capacity()) * sizeof(double);
    }
    return bytes;
}

void PlotModel::WriteCsv(std::ostream& out) const {
    out << "sample,time";
    for (const Series& s : series_) {
        out << ',';
        CsvField(out, s.Name);
    }
    out << "\r\n";
    char text[64];
    for (std::uint64_t sample = First(); sample < total_; ++sample) {
        out << sample << ',';
        // Time is counted from the first sample ever added, not the first kept, so it does not
        // shift as old samples fall out. to_chars ignores the locale, so no decimal comma can
        // split a cell.
        const auto t =
            std::to_chars(text, text + sizeof text, Time(sample) - origin_, std::chars_format::fixed, 3);
        out.write(text, t.ptr - text);
        for (std::size_t i = 0; i < series_.size(); ++i) {
            out << ',';
            const double v = Value(i, sample);
            // A NaN leaves its cell empty but keeps the comma, so later series stay in their
            // columns.
            if (!std::isnan(v)) {
                const auto r = std::to_chars(text, text + sizeof text, v);
                out.write(text, r.ptr - text);
            }
        }
        out << "\r\n";
    }
}

} // namespace lintrel::terminal
