// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/LogStore.h"

#include <algorithm>
#include <cstring>

namespace lintrel::terminal {

// Keeps a growing byte sequence as a list of strings, with the offset where each string starts
// and, if asked for, the offset where each line starts. Edits go through Replace, which erases,
// then inserts, then repairs the line index around the edit. Reads find their string by binary
// search on the start offsets, so an edit must leave those offsets and the total size right before
// the next read. The line index holds 0 from Clear on, so there is one line even in an empty log.
LogStore::LogStore(bool indexLines) : indexLines_(indexLines) {
    Clear();
}

void LogStore::Clear() {
    // Fresh containers: clear() would keep what a long log's indexes took.
    std::vector<std::string>().swap(pieces_);
    std::vector<std::uint64_t>().swap(pieceStarts_);
    size_ = 0;
    std::deque<std::uint64_t>(1, 0).swap(lineStarts_);
}

bool LogStore::EndsWithBreak() const {
    return size_ >= 2 && At(size_ - 2) == '\r' && At(size_ - 1) == '\n';
}

std::uint64_t LogStore::Append(std::string_view text) {
    Replace(size_, 0, text);
    return size_;
}

std::size_t LogStore::PieceOf(std::uint64_t pos) const {
    // The last piece whose start is at or before pos.
    auto it = std::upper_bound(pieceStarts_.begin(), pieceStarts_.end(), pos);
    // The log's end gives the last piece. With no pieces the result is still 0, so callers check
    // before they index.
    return it == pieceStarts_.begin() ? 0 : static_cast<std::size_t>(it - pieceStarts_.begin() - 1);
}

char LogStore::At(std::uint64_t pos) const {
    const std::size_t p = PieceOf(pos);
    return pieces_[p][static_cast<std::size_t>(pos - pieceStarts_[p])];
}

std::string LogStore::Slice(std::uint64_t pos, std::uint64_t length) const {
    std::string out;
    if (length == 0) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(length));
    for (std::size_t p = PieceOf(pos); p < pieces_.size() && out.size() < length; ++p) {
        // Only the first piece can be entered midway; later ones start past pos and are read from
        // 0.
        const std::uint64_t from = pos > pieceStarts_[p] ? pos - pieceStarts_[p] : 0;
        const std::uint64_t take = std::min<std::uint64_t>(pieces_[p].size() - from, length - out.size());
        out.append(pieces_[p], static_cast<std::size_t>(from), static_cast<std::size_t>(take));
    }
    return out;
}

// Starts before `from` are taken as right; each later one is the previous start plus the previous
// piece's length.
void LogStore::RestartPieces(std::size_t from) {
    pieceStarts_.resize(pieces_.size());
    for (std::size_t p = from; p < pieces_.size(); ++p) {
        pieceStarts_[p] = p == 0 ? 0 : pieceStarts_[p - 1] + pieces_[p - 1].size();
    }
}

void LogStore::AppendToPieces(std::string_view text) {
    while (!text.empty()) {
        // An insert in the middle can leave a piece longer than kPiece. The >= keeps such a piece
        // away from the subtraction below, which would wrap.
        if (pieces_.empty() || pieces_.back().size() >= kPiece) {
            pieces_.emplace_back().reserve(kPiece);
            pieceStarts_.push_back(size_);
        }
        std::string& last = pieces_.back();
        const std::size_t take = std::min(text.size(), kPiece - last.size());
        last.append(text.substr(0, take));
        text.remove_prefix(take);
        size_ += take;
    }
}

void LogStore::Insert(std::uint64_t pos, std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (size_ - pos <= kNearEnd) {
        // Near the end, where received text goes: the few bytes after pos
        // (a final line break, say, even one split over two pieces) move
        // behind the new text, and the pieces fill up to their size.
        const std::string tail = Slice(pos, size_ - pos);
        if (!pieces_.empty()) {
            const std::size_t p = PieceOf(pos);
            // If pos is where piece p starts, the piece is empty for a moment; the text, which is
            // not empty, fills it again.
            pieces_[p].resize(static_cast<std::size_t>(pos - pieceStarts_[p]));
            pieces_.resize(p + 1);
            pieceStarts_.resize(p + 1);
            // AppendToPieces takes size_ as the start of a new piece, so it must be cut back
            // before the text goes in.
            size_ = pos;
        }
        AppendToPieces(text);
        AppendToPieces(tail);
        return;
    }
    const std::size_t p = PieceOf(pos);
    std::string& piece = pieces_[p];
    piece.insert(static_cast<std::size_t>(pos - pieceStarts_[p]), text);
    size_ += text.size();
    // Halving a long piece means later inserts move fewer bytes. `piece` must not be used after
    // the vector insert below, which may move the strings.
    if (piece.size() > 2 * kPiece) {
        std::string second = piece.substr(piece.size() / 2);
        piece.resize(piece.size() / 2);
        piece.shrink_to_fit();
        pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(p) + 1, std::move(second));
    }
    RestartPieces(p);
}

void LogStore::Erase(std::uint64_t pos, std::uint64_t length) {
    if (length == 0) {
        return;
    }
    std::size_t p = PieceOf(pos);
    const std::size_t first = p;
    std::uint64_t left = length;
    while (left > 0 && p < pieces_.size()) {
        // The starts keep their values from before the edit until RestartPieces runs, so pos can
        // be compared with them all through the loop.
        const std::uint64_t from = pos > pieceStarts_[p] ? pos - pieceStarts_[p] : 0;
        const std::uint64_t take = std::min<std::uint64_t>(pieces_[p].size() - from, left);
        pieces_[p].erase(static_cast<std::size_t>(from), static_cast<std::size_t>(take));
        left -= take;
        ++p;
    }
    size_ -= length - left;
    pieces_.erase(std::remove_if(pieces_.begin() + static_cast<std::ptrdiff_t>(first), pieces_.end(),
                                 [](const std::string& piece) { return piece.empty(); }),
                  pieces_.end());
    RestartPieces(first);
}

void LogStore::Replace(std::uint64_t pos, std::uint64_t length, std::string_view text) {
    // An edit past the end becomes an append, and one that is too long is cut: with size_ 10, pos
    // 8 and length 5 become 8 and 2. Reindex needs these clamped values.
    pos = std::min(pos, size_);
    length = std::min(length, size_ - pos);
    Erase(pos, length);
    Insert(pos, text);
    if (indexLines_) {
        Reindex(pos, length, text.size());
    }
}

// Line starts are the offsets just after each CR LF. An edit at [pos, pos+removed)
// can make or break pairs from pos-1 to the end of the new text.
void LogStore::Reindex(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
    auto first = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
    // The edit can break a pair whose CR is the last removed byte and whose LF is the first kept
    // one; its line starts at pos + removed + 1. Starts up to pos belong to pairs wholly before
    // the edit, so the leading 0 stays.
    auto last = std::upper_bound(first, lineStarts_.end(), pos + removed + 1);
    const std::ptrdiff_t at = first - lineStarts_.begin();
    lineStarts_.erase(first, last);
    for (auto it = lineStarts_.begin() + at; it != lineStarts_.end(); ++it) {
        *it = *it - removed + inserted;
    }
    std::vector<std::uint64_t> found;
    // Appending LF and "b" to "a" and CR: pos is 2, so from is 1 and to is 4. The CR at 1 finds
    // its LF at 2, and a line starts at 3.
    const std::uint64_t from = pos > 0 ? pos - 1 : 0;
    const std::uint64_t to = std::min(size_, pos + inserted + 1);
    // Each CR in [from, to - 1) followed by an LF starts a line after the pair.
    for (std::size_t p = to > from ? PieceOf(from) : pieces_.size();
         p < pieces_.size() && pieceStarts_[p] < to - 1; ++p) {
        const std::string& piece = pieces_[p];
        const std::uint64_t base = pieceStarts_[p];
        std::size_t i = from > base ? static_cast<std::size_t>(from - base) : 0;
        const std::size_t end =
            static_cast<std::size_t>(std::min<std::uint64_t>(to - 1 - base, piece.size()));
        while (i < end) {
            const void* cr = std::memchr(piece.data() + i, '\r', end - i);
            if (!cr) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(cr) - piece.data());
            // A pair may be split over two pieces, so the LF is then read from the next one. That
            // offset is at most to - 1, still inside the log.
            const char next = i + 1 < piece.size() ? piece[i + 1] : At(base + i + 1);
            if (next == '\n') {
                found.push_back(base + i + 2);
            }
            ++i;
        }
    }
    // The new starts lie after those kept before `at` and before the shifted ones, so the index
    // stays sorted for the binary searches.
    lineStarts_.insert(lineStarts_.begin() + at, found.begin(), found.end());
}

std::uint64_t LogStore::LineLength(std::size_t line) const {
    if (line + 1 < lineStarts_.size()) {
        return lineStarts_[line + 1] - 2 - lineStarts_[line];
    }
    return size_ - lineStarts_[line];
}

std::size_t LogStore::LineOf(std::uint64_t pos) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
    // The first start is 0, so the search ends past it and the subtraction cannot wrap.
    return static_cast<std::size_t>(it - lineStarts_.begin()) - 1;
}

std::size_t LogStore::Footprint() const {
    // A deque has no capacity to ask for, so its entries are counted by size.
    std::size_t bytes = lineStarts_.size() * sizeof(std::uint64_t) +
                        pieceStarts_.capacity() * sizeof(std::uint64_t) +
                        pieces_.capacity() * sizeof(std::string);
    for (const auto& piece : pieces_) {
        bytes += piece.capacity();
    }
    return bytes;
}

} // namespace lintrel::terminal
