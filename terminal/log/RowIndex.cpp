// SPDX-License-Identifier: GPL-3.0-or-later
#include "RowIndex.h"

#include <algorithm>

namespace lintrel::terminal {

// Maps lines to rows and back where a line can take several rows. Each line's count is stored, and
// blockStarts_ holds the rows before each block of kBlock lines; its first valid_ entries are
// current. Set and Resize only lower valid_, and the lookups sum again as far as they need.
RowIndex::RowIndex(std::size_t lines, std::uint32_t rows) {
    Resize(lines);
    for (std::size_t line = 0; line < lines; ++line) {
        Set(line, rows);
    }
}

void RowIndex::Resize(std::size_t lines) {
    // Entry b depends only on lines below b * kBlock, so entries over lines that survive the
    // resize stay good.
    valid_ = std::min(valid_, std::min(lines, rows_.size()) / kBlock + 1);
    rows_.resize(lines);
    blockStarts_.resize(lines / kBlock + 1);
}

void RowIndex::Set(std::size_t line, std::uint32_t rows) {
    if (rows_[line] != rows) {
        rows_[line] = rows;
        // The start of the line's own block does not count the line; only later starts go stale.
        valid_ = std::min(valid_, line / kBlock + 1);
    }
}

void RowIndex::SumUpTo(std::size_t block) {
    for (; valid_ <= block; ++valid_) {
        const auto first = rows_.begin() + static_cast<std::ptrdiff_t>((valid_ - 1) * kBlock);
        std::uint64_t sum = blockStarts_[valid_ - 1];
        for (auto it = first; it != first + kBlock; ++it) {
            sum += *it;
        }
        blockStarts_[valid_] = sum;
    }
}

std::uint64_t RowIndex::RowsBefore(std::size_t line) {
    line = std::min(line, rows_.size());
    const std::size_t block = line / kBlock;
    SumUpTo(block);
    std::uint64_t sum = blockStarts_[block];
    for (std::size_t i = block * kBlock; i < line; ++i) {
        sum += rows_[i];
    }
    return sum;
}

std::size_t RowIndex::LineAtRow(std::uint64_t row) {
    if (rows_.empty()) {
        return 0;
    }
    SumUpTo(blockStarts_.size() - 1);
    const auto after = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), row);
    const auto block = static_cast<std::size_t>(after - blockStarts_.begin()) - 1;
    std::uint64_t sum = blockStarts_[block];
    const std::size_t end = std::min(rows_.size(), (block + 1) * kBlock);
    for (std::size_t line = block * kBlock; line < end; ++line) {
        sum += rows_[line];
        if (sum > row) {
            return line;
        }
    }
    return rows_.size() - 1;
}

} // namespace lintrel::terminal
