// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log's bytes, with an index of its lines. Lines end with CR LF;
// a line's text excludes its break. Pure: no Qt.
#pragma once

#include "terminal/log/ByteLog.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

class LogStore final : public ByteLog {
public:
    // Without `indexLines` the store keeps bytes only: no line is looked up.
    explicit LogStore(bool indexLines = true);

    std::uint64_t Size() const override { return size_; }
    bool Empty() const { return size_ == 0; }
    bool EndsWithBreak() const;

    // Received text goes at the end; the offset just after it.
    std::uint64_t Append(std::string_view text);

    // Any edit: `length` bytes at `pos` become `text`.
    void Replace(std::uint64_t pos, std::uint64_t length, std::string_view text);
    void Clear();

    char At(std::uint64_t pos) const;
    std::string Slice(std::uint64_t pos, std::uint64_t length) const override;
    std::string Bytes() const { return Slice(0, size_); }

    // Lines: 0 .. LineCount()-1. A final break starts an empty last line.
    std::size_t LineCount() const { return lineStarts_.size(); }
    std::uint64_t LineStart(std::size_t line) const { return lineStarts_[line]; }
    // The line's length without its break.
    std::uint64_t LineLength(std::size_t line) const;
    // The line holding an offset (an offset inside a break belongs to the line it ends).
    std::size_t LineOf(std::uint64_t pos) const;

    // Bytes held, for the memory figures.
    std::size_t Footprint() const;

private:
    void Insert(std::uint64_t pos, std::string_view text);
    void Erase(std::uint64_t pos, std::uint64_t length);
    void AppendToPieces(std::string_view text);
    std::size_t PieceOf(std::uint64_t pos) const;
    void RestartPieces(std::size_t from);
    void Reindex(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);

    // The bytes in pieces, so the log grows without moving what it holds.
    static constexpr std::size_t kPiece = 64 * 1024;
    static constexpr std::uint64_t kNearEnd = 256;
    std::vector<std::string> pieces_;
    std::vector<std::uint64_t> pieceStarts_;
    std::uint64_t size_ = 0;
    bool indexLines_ = true;
    // A deque: growing it never copies what it holds, so a long log grows without stalls.
    std::deque<std::uint64_t> lineStarts_;
};

} // namespace lintrel::terminal
