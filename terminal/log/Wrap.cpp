// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Wrap.h"

#include <algorithm>

namespace lintrel::terminal {

namespace {
// Walks the text unit by unit: a byte, or a whole drawn run.
class Units {
public:
    Units(std::string_view bytes, const GlyphWidths& widths, std::span<const DrawnRun> runs)
        : bytes_(bytes), widths_(widths), runs_(runs) {}

    struct Unit {
        std::uint32_t Length = 1;
        bool Space = false;
        bool Run = false;
        float RunAdvance = 0;
    };
    // The run cursor next_ moves only forward, so offsets must not decrease from call to call;
    // Width is the one place that sets it back.
    Unit At(std::uint32_t i) {
        while (next_ < runs_.size() && runs_[next_].Start < i) {
            ++next_;
        }
        if (next_ < runs_.size() && runs_[next_].Start == i) {
            return {runs_[next_].Length, false, true, runs_[next_].Advance};
        }
        return {1, bytes_[i] == ' ', false, 0};
    }
    // x matters as well as the unit, because a tab's advance depends on where it starts.
    float After(std::uint32_t i, const Unit& unit, float x) const {
        return unit.Run ? x + unit.RunAdvance : Advance(widths_, static_cast<unsigned char>(bytes_[i]), x);
    }
    // Where x ends after the units from `from` up to `to`, walked afresh.
    float Width(std::uint32_t from, std::uint32_t to) {
        const auto it = std::lower_bound(runs_.begin(), runs_.end(), from,
                                         [](const DrawnRun& r, std::uint32_t v) { return r.Start < v; });
        // Going back to the start of a word needs the cursor found anew. The walk below then
        // leaves it where At(to) can carry on.
        next_ = static_cast<std::size_t>(it - runs_.begin());
        float x = 0;
        for (std::uint32_t j = from; j < to;) {
            const Unit unit = At(j);
            x = After(j, unit, x);
            j += unit.Length;
        }
        return x;
    }

private:
    std::string_view bytes_;
    const GlyphWidths& widths_;
    std::span<const DrawnRun> runs_;
    std::size_t next_ = 0;
};
} // namespace

// With glyphs 1 wide and width 5, "ab cdef" reaches x = 5 after "d"; "e" would end at 6, so the
// row breaks after the space at 2 and the result is {0, 3}.
std::vector<std::uint32_t> WrapRows(std::string_view bytes, const GlyphWidths& widths, float width,
                                    std::span<const DrawnRun> runs) {
    std::vector<std::uint32_t> rows{0};
    std::uint32_t start = 0;
    std::int64_t lastSpace = -1; // in the current row
    float x = 0;
    Units units(bytes, widths, runs);
    for (std::uint32_t i = 0; i < bytes.size();) {
        const Units::Unit unit = units.At(i);
        const float next = units.After(i, unit, x);
        if (unit.Space) {
            lastSpace = i;
            x = next;
            ++i;
            continue; // a space may hang past the edge
        }
        // The first unit is taken even when wider than the row, so no empty row comes before it. A
        // run that is not drawn never causes a break.
        if (next <= width || i == start || (unit.Run && unit.RunAdvance == 0)) {
            x = next;
            i += unit.Length;
            continue;
        }
        start = lastSpace >= static_cast<std::int64_t>(start) ? static_cast<std::uint32_t>(lastSpace + 1) : i;
        rows.push_back(start);
        // No space lies between the new start and i, so none is forgotten here.
        lastSpace = -1;
        i += unit.Length;
        // The part of the word already passed moves to the new row. It is measured afresh from 0,
        // since subtracting the old x would misplace tabs.
        x = units.Width(start, i);
    }
    return rows;
}

// Run offsets count from the row's first byte, not the line's. For five glyphs 5 wide, with a run
// of 3 bytes from byte 1 taking 10, the result is {0, 5, 15, 15, 15, 20}.
std::vector<float> RowPositions(std::string_view row, const GlyphWidths& widths,
                                std::span<const DrawnRun> runs) {
    std::vector<float> positions(row.size() + 1);
    float x = 0;
    std::size_t r = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        positions[i] = x;
        while (r < runs.size() && runs[r].Start + runs[r].Length <= i) {
            ++r;
        }
        if (r < runs.size() && runs[r].Start <= i) {
            if (runs[r].Start == i) {
                x += runs[r].Advance;
            } else {
                positions[i] = x; // inside a run: at its end
            }
            continue;
        }
        x = Advance(widths, static_cast<unsigned char>(row[i]), x);
    }
    positions[row.size()] = x;
    return positions;
}

std::uint32_t BoundaryAt(const std::vector<float>& positions, float x) {
    std::uint32_t i = 0;
    while (i + 1 < positions.size() && positions[i + 1] <= x) {
        ++i;
    }
    // A tie stays left: between 0 and 5, x = 2.5 gives the first boundary. An x before the row
    // gives 0, one past its end the last boundary.
    if (i + 1 < positions.size() && positions[i + 1] - x < x - positions[i]) {
        ++i;
    }
    return i;
}

} // namespace lintrel::terminal
