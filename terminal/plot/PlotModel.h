// SPDX-License-Identifier: GPL-3.0-or-later
// The samples a plot has collected: up to 16 series, each a ring of the last
// `capacity` values beside the ring of arrival times, and their reduction to
// the pixel columns a chart has, fast enough for every frame however many
// samples a column covers.
#pragma once

#include "terminal/plot/PlotLine.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

// What a pixel column of a series holds: its first and last values (to join
// it to its neighbours) and its extremes (drawn as one vertical stroke).
struct PlotColumn {
    int X = 0;
    double First = 0, Min = 0, Max = 0, Last = 0;
    bool Gap = false; // only missing values here: the line breaks
};

enum class PlotAxis { Samples, Seconds };

// Values in slots, held in pieces of a fixed size: growing never moves what
// is there, since copying megabytes at once would hold up the window.
class SampleColumn {
public:
    // Pieces of `piece` values, a power of two.
    explicit SampleColumn(std::size_t piece = 1) : shift_(static_cast<unsigned>(std::countr_zero(piece))) {}
    SampleColumn(const SampleColumn& other) : shift_(other.shift_), size_(other.size_) {
        for (std::size_t at = 0; at < size_; at += Mask() + 1) {
            pieces_.push_back(std::make_unique_for_overwrite<double[]>(Mask() + 1));
            std::copy_n(other.pieces_[at >> shift_].get(), std::min(Mask() + 1, size_ - at),
                        pieces_.back().get());
        }
    }
    SampleColumn& operator=(const SampleColumn& other) {
        if (this != &other) {
            *this = SampleColumn(other);
        }
        return *this;
    }
    SampleColumn(SampleColumn&&) noexcept = default;
    SampleColumn& operator=(SampleColumn&&) noexcept = default;
    ~SampleColumn() = default;
    std::size_t size() const { return size_; }
    double operator[](std::size_t slot) const { return pieces_[slot >> shift_][slot & Mask()]; }
    double& operator[](std::size_t slot) { return pieces_[slot >> shift_][slot & Mask()]; }
    void push_back(double value) {
        if ((size_ & Mask()) == 0) {
            pieces_.push_back(std::make_unique_for_overwrite<double[]>(Mask() + 1));
        }
        (*this)[size_++] = value;
    }
    std::size_t Bytes() const { return pieces_.size() * (Mask() + 1) * sizeof(double); }
    // Calls onRun(values, n) for `count` slots from `slot` on, a run at a time,
    // going round to slot 0 at `ring`.
    template <class OnRun>
    void Runs(std::size_t slot, std::size_t count, std::size_t ring, OnRun&& onRun) const {
        while (count > 0) {
            const std::size_t n = std::min({count, Mask() + 1 - (slot & Mask()), ring - slot});
            onRun(&pieces_[slot >> shift_][slot & Mask()], n);
            count -= n;
            slot += n;
            if (slot == ring) {
                slot = 0;
            }
        }
    }

private:
    std::size_t Mask() const { return (std::size_t{1} << shift_) - 1; }
    unsigned shift_;
    std::vector<std::unique_ptr<double[]>> pieces_;
    std::size_t size_ = 0;
};

class PlotModel {
public:
    static constexpr std::size_t kMaxSeries = 16;
    static constexpr std::size_t kDefaultCapacity = 1'000'000;

    explicit PlotModel(std::size_t capacity = kDefaultCapacity);

    // A parsed line whose first byte came at `seconds` (a time earlier than
    // the last sample's is taken as the last sample's, so times never go
    // back). A sample adds one value to each of its series; a series it does
    // not mention is Absent there. A header names the series by place, but
    // only before the first sample: after it, a line of names is a message,
    // or the device repeating the header in force.
    void Add(const PlotLine& line, double seconds) { Add({}, line, seconds); }
    // The same from one of several ports, `source` its short name. Each
    // source has series of its own (the same label from two ports is two
    // series) and its own header, in force until its own first sample. Once
    // a second source has given a sample, every series is named
    // "source:name", those already there too.
    void Add(std::string_view source, const PlotLine& line, double seconds);
    void Clear();
    // Keeps the newest samples that fit.
    void SetCapacity(std::size_t capacity);
    std::size_t Capacity() const { return capacity_; }

    std::size_t SeriesCount() const { return series_.size(); }
    const std::string& Name(std::size_t series) const { return series_[series].Name; }
    // The source a series came from ("" from the one-port Add).
    const std::string& Source(std::size_t series) const { return sources_[series_[series].Source].Name; }
    // Sources that have given a sample since the last Clear.
    std::size_t SourcesSampled() const { return sampled_; }
    // Values that would have made a 17th series.
    std::uint64_t Ignored() const { return ignored_; }

    // Samples are numbered from 0 since the last Clear; those kept are [First(), Total()).
    std::uint64_t Total() const { return total_; }
    std::uint64_t First() const { return first_; }
    std::uint64_t Count() const { return total_ - first_; }
    double Time(std::uint64_t sample) const { return times_[Slot(sample)]; }
    double Origin() const { return origin_; } // the first sample's time
    double Value(std::size_t series, std::uint64_t sample) const {
        return series_[series].Values[Slot(sample)];
    }
    // A missing value is a NaN: a gap (a "nan" or an empty field) breaks the
    // series' line, while Absent (a sample that did not mention the series,
    // as when each line carries one labelled value) does not: the line goes
    // on from the series' last value to its next.
    static double Absent() { return std::bit_cast<double>(kAbsentBits); }
    static bool IsAbsent(double value) { return std::bit_cast<std::uint64_t>(value) == kAbsentBits; }
    // The first kept sample that arrived at or after `seconds` (Total() if none).
    std::uint64_t FirstAtOrAfter(double seconds) const;

    // Where each of `width` columns over [x0, x1) begins, and where the last ends.
    std::vector<std::uint64_t> ColumnBounds(PlotAxis axis, double x0, double x1, int width) const;
    // The columns of a series that hold its values or gaps (not those where it
    // is only Absent); column c holds [bounds[c], bounds[c+1]).
    std::vector<PlotColumn> Decimate(std::size_t series, std::span<const std::uint64_t> bounds) const;

    // What the samples take, in bytes.
    std::size_t MemoryBytes() const;

    // The kept samples as CSV: sample number, seconds since the first
    // sample, then each series; a missing value is an empty field.
    void WriteCsv(std::ostream& out) const;

    static constexpr std::size_t kBlock = 64; // samples summarised together

private:
    static constexpr std::uint64_t kAbsentBits = 0x7ff8'0000'0000'a5a5; // a quiet NaN no parse gives

    struct Series {
        std::size_t Source = 0; // in sources_
        std::string Key;        // its label, or "" for a series named by place
        std::size_t Place = 0;
        std::string Own;  // its name within its source
        std::string Name; // as shown: Own, or "source:Own" once several sources sample
        SampleColumn Values;
        std::vector<double> BlockMin, BlockMax; // of the finite values in each block
    };
    std::size_t Slot(std::uint64_t sample) const {
        return static_cast<std::size_t>((sample - base_) % ring_);
    }
    std::size_t BlockSlot(std::uint64_t block) const {
        return static_cast<std::size_t>(block % (ring_ / kBlock));
    }
    struct Feeder {
        std::string Name;
        std::vector<std::string> Header; // names by place, until its first sample
        bool Sampled = false;
    };
    std::size_t SourceIndex(std::string_view source);
    std::string Shown(std::size_t source, const std::string& own) const;
    Series* Find(std::size_t source, const PlotField& field, std::size_t place);
    void Push(Series& series, std::uint64_t sample, double value);
    void Store(SampleColumn& into, std::uint64_t sample, double value) const;
    SampleColumn NewColumn() const;
    void Extremes(const Series& series, std::uint64_t from, std::uint64_t to, double& lo, double& hi) const;

    std::size_t capacity_;
    std::size_t ring_; // capacity rounded up to whole blocks
    std::uint64_t total_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t base_ = 0; // the sample in the ring's first slot
    std::uint64_t ignored_ = 0;
    double origin_ = 0;
    SampleColumn times_;
    std::vector<Series> series_;
    std::vector<Feeder> sources_; // few: one per port
    std::size_t sampled_ = 0;     // sources with Sampled
};

} // namespace lintrel::terminal
