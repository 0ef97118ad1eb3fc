// SPDX-License-Identifier: GPL-3.0-or-later
// How many display rows each line of the log takes, and the rows before any
// line. Sums are kept per block of lines rather than per line: a log of
// millions of short lines would otherwise spend as much on the running sums
// as on the row counts themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace lintrel::terminal {

class RowIndex {
public:
    RowIndex() = default;
    // `lines` lines of `rows` rows each.
    RowIndex(std::size_t lines, std::uint32_t rows);
    std::size_t Lines() const { return rows_.size(); }
    // Lines added take no rows until they are set.
    void Resize(std::size_t lines);
    std::uint32_t Rows(std::size_t line) const { return rows_[line]; }
    void Set(std::size_t line, std::uint32_t rows);
    // The rows of the lines before `line` (at most Lines()).
    std::uint64_t RowsBefore(std::size_t line);
    // The last line whose rows begin at or before `row`; the last line when beyond the end.
    std::size_t LineAtRow(std::uint64_t row);

private:
    static constexpr std::size_t kBlock = 64;
    void SumUpTo(std::size_t block);

    std::deque<std::uint32_t> rows_;
    std::vector<std::uint64_t> blockStarts_{0}; // the rows before each block
    std::size_t valid_ = 1;                     // blockStarts_ is right below this block
};

} // namespace lintrel::terminal
