// SPDX-License-Identifier: GPL-3.0-or-later
// Word wrap of 8-bit text where every byte is one glyph: pure functions over
// bytes and a table of glyph advances.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

struct GlyphWidths {
    std::array<float, 256> Advance{};
    float TabStop = 32; // tabs move to the next multiple of this, from the row's start
};

// Where x ends after byte `b` drawn at x.
inline float Advance(const GlyphWidths& widths, unsigned char b, float x) {
    if (b == '\t' && widths.TabStop > 0) {
        // In floating point throughout: no advance, however absurd, overflows an integer.
        return (std::floor(x / widths.TabStop) + 1) * widths.TabStop;
    }
    return x + widths.Advance[b];
}

// Bytes drawn otherwise than one glyph each: `Length` bytes from `Start`
// that take `Advance` in all (0: not drawn), never broken, never a place to
// break. Sorted, not overlapping, within the text they go with.
struct DrawnRun {
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
    float Advance = 0;
};

// The offsets at which rows start when the text is wrapped at `width`: after
// the last space that fits, or, in a word longer than a row, before the byte
// that does not fit. Spaces at a break hang past the edge. Always starts with 0.
std::vector<std::uint32_t> WrapRows(std::string_view bytes, const GlyphWidths& widths, float width,
                                    std::span<const DrawnRun> runs = {});

// The x of each boundary of a row: positions[i] is where byte i starts; one
// more entry than bytes. Inside a drawn run every boundary after its first
// stands at the run's end.
std::vector<float> RowPositions(std::string_view row, const GlyphWidths& widths,
                                std::span<const DrawnRun> runs = {});

// The boundary nearest to x in a row with these positions.
std::uint32_t BoundaryAt(const std::vector<float>& positions, float x);

} // namespace lintrel::terminal
