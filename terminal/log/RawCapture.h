// SPDX-License-Identifier: GPL-3.0-or-later
// Every byte received since the log was last cleared, exactly as it came.
// Most received text stands in the log unchanged (printable bytes, and line
// breaks that differ only in how they are written), so the capture points
// into the log's own bytes there and holds only the rest itself: a text log
// costs next to nothing twice. Pure: no Qt.
#pragma once

#include "terminal/log/ByteLog.h"
#include "terminal/log/LogStore.h"

#include <deque>
#include <string_view>

namespace lintrel::terminal {

class RawCapture : public ByteLog {
public:
    explicit RawCapture(const LogStore& log) : log_(log) {}

    // A received chunk whose text went into the log from `bodyAt` as `body`.
    // `hexInPlace` and `afterCr` as the renderer had them.
    void Add(std::string_view chunk, std::uint64_t bodyAt, std::string_view body, bool hexInPlace,
             bool afterCr);
    // The log is about to change from `pos` on: what the capture points to
    // there becomes bytes of its own.
    void BeforeLogEdit(std::uint64_t pos);
    void Clear();

    std::uint64_t Size() const override { return size_; }
    std::string Slice(std::uint64_t pos, std::uint64_t length) const override;
    // Bytes held of its own, and the pieces it is made of: for the memory figures.
    std::uint64_t OwnBytes() const { return own_.Size(); }
    std::size_t Pieces() const { return pieces_.size(); }

private:
    enum class Kind : std::uint8_t { InLog, Own };
    // How the log's CR LF stood in the received bytes.
    enum class Break : std::uint8_t { None, CrLf, Cr, Lf };
    struct Piece {
        std::uint64_t RawAt; // where it starts in the capture
        std::uint64_t At;    // in the log, or in own_
        std::uint32_t RawLength;
        std::uint32_t LogLength; // InLog: its bytes in the log
        Kind What;
        Break Breaks;
    };
    // Whether `next` goes on where `last` ends, as one piece of one kind.
    static bool Joins(const Piece& last, const Piece& next);
    static void Extend(Piece& last, const Piece& next);
    void Push(const Piece& piece);
    std::string Bytes(const Piece& piece) const;

    // Log pieces are rebuilt to be read; this bounds the work of a slice.
    static constexpr std::uint32_t kMaxInLog = 4096;
    const LogStore& log_;
    std::deque<Piece> pieces_;
    LogStore own_{false};
    std::uint64_t size_ = 0;
};

} // namespace lintrel::terminal
