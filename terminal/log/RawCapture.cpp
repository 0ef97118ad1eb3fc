// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/RawCapture.h"

#include "terminal/log/Render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace lintrel::terminal {

namespace {
constexpr unsigned char CR = 13, LF = 10;
} // namespace

void RawCapture::Add(std::string_view chunk, std::uint64_t bodyAt, std::string_view body, bool hexInPlace,
                     bool afterCr) {
    // The chunk as pieces: runs that stand in the log as they came (their
    // line breaks all of one kind), and bytes held here (an own piece's At is
    // its place in the chunk until it is stored).
    std::array<Piece, 3> parts;
    std::size_t count = 0;
    bool whole = false; // more pieces than it is worth: held whole
    std::uint64_t rawAt = size_;
    std::size_t j = 0; // in the body
    bool cr = afterCr;
    bool matches = true;
    const auto add = [&](const Piece& piece) {
        if (count > 0 && Joins(parts[count - 1], piece)) {
            Extend(parts[count - 1], piece);
        } else if (count == parts.size()) {
            whole = true;
        } else {
            parts[count++] = piece;
        }
    };
    const auto inLog = [&](std::uint32_t rawLength, std::uint32_t logLength, Break kind) {
        add({rawAt, bodyAt + j, rawLength, logLength, Kind::InLog, kind});
    };
    const auto own = [&](std::size_t i) { add({rawAt, i, 1, 0, Kind::Own, Break::None}); };
    const auto bodyHas = [&](std::string_view text) {
        matches = matches && body.substr(j, text.size()) == text;
    };
    for (std::size_t i = 0; i < chunk.size() && matches && !whole;) {
        const auto b = static_cast<unsigned char>(chunk[i]);
        if (StandsAsIs(b)) {
            std::size_t end = i + 1;
            while (end < chunk.size() && StandsAsIs(static_cast<unsigned char>(chunk[end]))) {
                ++end;
            }
            const auto n = static_cast<std::uint32_t>(end - i);
            bodyHas(chunk.substr(i, n));
            inLog(n, n, Break::None);
            i = end;
            j += n;
            rawAt += n;
            cr = false;
            continue;
        }
        if (b == CR && i + 1 < chunk.size() && chunk[i + 1] == '\n') {
            bodyHas("\r\n");
            inLog(2, 2, Break::CrLf);
            i += 2;
            j += 2;
            rawAt += 2;
            cr = false;
            continue;
        }
        if (b == CR || (b == LF && !cr)) {
            bodyHas("\r\n");
            inLog(1, 2, b == CR ? Break::Cr : Break::Lf);
        } else {
            own(i); // the LF of a CR LF cut between chunks is here too: it shows nothing
        }
        j += RenderedWidth(b, cr, hexInPlace);
        cr = b == CR;
        ++i;
        ++rawAt;
    }
    // A chunk that is mostly bytes of its own, or one the log does not hold
    // as expected, is held whole: a piece costs more than a few bytes.
    if (!matches || whole || j != body.size()) {
        parts[0] = Piece{size_, 0, static_cast<std::uint32_t>(chunk.size()), 0, Kind::Own, Break::None};
        count = 1;
    }
    for (Piece& part : std::span(parts.data(), count)) {
        if (part.What == Kind::Own) {
            const auto from = static_cast<std::size_t>(part.At);
            part.At = own_.Size();
            own_.Append(chunk.substr(from, part.RawLength));
        }
        Push(part);
    }
}

// A log piece has one kind of break because Bytes turns each CR LF in it back the same way; None
// fits beside the others. A header put into the log between two chunks leaves a gap in the
// offsets, so they do not join. The bound on own pieces keeps the sum within 32 bits.
bool RawCapture::Joins(const Piece& last, const Piece& next) {
    if (last.What != next.What) {
        return false;
    }
    if (last.What == Kind::Own) {
        return last.At + last.RawLength == next.At &&
               last.RawLength + std::uint64_t{next.RawLength} < (1u << 30);
    }
    return last.At + last.LogLength == next.At &&
           (last.Breaks == next.Breaks || last.Breaks == Break::None || next.Breaks == Break::None) &&
           last.RawLength + next.RawLength <= kMaxInLog;
}

void RawCapture::Extend(Piece& last, const Piece& next) {
    last.RawLength += next.RawLength;
    last.LogLength += next.LogLength;
    // None must not replace a known kind, or Bytes would leave the breaks as CR LF.
    last.Breaks = next.Breaks == Break::None ? last.Breaks : next.Breaks;
}

void RawCapture::Push(const Piece& piece) {
    size_ += piece.RawLength;
    if (!pieces_.empty() && Joins(pieces_.back(), piece)) {
        Extend(pieces_.back(), piece);
    } else {
        pieces_.push_back(piece);
    }
}

std::string RawCapture::Bytes(const Piece& piece) const {
    if (piece.What == Kind::Own) {
        return own_.Slice(piece.At, piece.RawLength);
    }
    std::string text = log_.Slice(piece.At, piece.LogLength);
    // "ab", CR LF, "cd" with Break::Lf becomes "ab", LF, "cd". It shrinks in place, as the write
    // position does not pass the read position.
    if (piece.Breaks == Break::Cr || piece.Breaks == Break::Lf) {
        const char kept = piece.Breaks == Break::Cr ? '\r' : '\n';
        std::size_t out = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                text[out++] = kept;
                ++i;
            } else {
                text[out++] = text[i];
            }
        }
        text.resize(out);
    }
    return text;
}

std::string RawCapture::Slice(std::uint64_t pos, std::uint64_t length) const {
    std::string out;
    if (length == 0 || pos >= size_) {
        return out;
    }
    length = std::min(length, size_ - pos);
    out.reserve(static_cast<std::size_t>(length));
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                               [](std::uint64_t p, const Piece& piece) { return p < piece.RawAt; });
    // The first piece starts at 0 and pos is below size_, so the search ends past that piece and
    // stepping back is valid.
    for (--it; it != pieces_.end() && out.size() < length; ++it) {
        // The offset inside the first piece, then 0, as the pieces follow each other without gaps.
        const std::uint64_t from = pos + out.size() - it->RawAt;
        const std::uint64_t take = std::min<std::uint64_t>(it->RawLength - from, length - out.size());
        if (it->What == Kind::Own) {
            out += own_.Slice(it->At + from, take);
        } else {
            // Rebuilt from its start, since a raw offset is not a log offset once a break before
            // it has shrunk.
            out.append(Bytes(*it), static_cast<std::size_t>(from), static_cast<std::size_t>(take));
        }
    }
    return out;
}

void RawCapture::BeforeLogEdit(std::uint64_t pos) {
    // Pieces in the log lie in its order: those reaching `pos` are a tail.
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
        if (it->What != Kind::InLog) {
            continue;
        }
        // A piece ending at or before pos keeps its bytes in place. With At 10 and LogLength 6,
        // pos 16 leaves it alone and pos 15 converts it whole.
        if (it->At + it->LogLength <= pos) {
            break;
        }
        // Read before the fields change, as Bytes goes by them. RawAt and RawLength stay, so
        // offsets in the capture do not move.
        const std::string bytes = Bytes(*it);
        it->What = Kind::Own;
        it->At = own_.Size();
        it->LogLength = 0;
        it->Breaks = Break::None;
        own_.Append(bytes);
    }
}

void RawCapture::Clear() {
    // A fresh deque: clear() would keep its index of blocks.
    std::deque<Piece>().swap(pieces_);
    own_.Clear();
    size_ = 0;
}

} // namespace lintrel::terminal
