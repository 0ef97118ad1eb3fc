// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Wrap.h"

namespace lintrel::terminal {

std::vector<std::uint32_t> WrapRows(std::string_view bytes, const GlyphWidths& widths, float width) {
    std::vector<std::uint32_t> rows{0};
    std::uint32_t start = 0;
    std::int64_t lastSpace = -1; // in the current row
    float x = 0;
    for (std::uint32_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == ' ') {
            lastSpace = i;
            x = Advance(widths, b, x);
            continue; // a space may hang past the edge
        }
        const float next = Advance(widths, b, x);
        if (next <= width || i == start) {
            x = next;
            continue;
        }
        start = lastSpace >= static_cast<std::int64_t>(start) ? static_cast<std::uint32_t>(lastSpace + 1) : i;
        rows.push_back(start);
        lastSpace = -1;
        x = 0;
        for (std::uint32_t j = start; j <= i; ++j) {
            x = Advance(widths, static_cast<unsigned char>(bytes[j]), x);
        }
    }
    return rows;
}

std::vector<float> RowPositions(std::string_view row, const GlyphWidths& widths) {
    std::vector<float> positions(row.size() + 1);
    float x = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        positions[i] = x;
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
    if (i + 1 < positions.size() && positions[i + 1] - x < x - positions[i]) {
        ++i;
    }
    return i;
}

} // namespace lintrel::terminal
