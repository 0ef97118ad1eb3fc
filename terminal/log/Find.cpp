// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Find.h"

#include "terminal/text/Conversions.h"

#include <algorithm>
#include <cstring>

namespace lintrel::terminal {

// Digits are read in pairs: `high` holds the first until its partner arrives, and -1 means no half
// byte is waiting. Positions in `error` count from 1.
std::optional<std::string> ParseHexBytes(std::string_view text, std::string& error) {
    std::string bytes;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == '\t') {
            // Separators may stand between bytes but not inside one: "0D,0A" and "0D0A" both give
            // two bytes, while "0 D" fails at 2.
            if (high >= 0) {
                error = "a hex byte needs two digits, at " + std::to_string(i + 1);
                return std::nullopt;
            }
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            error = std::string("'") + c + "' is not a hex digit, at " + std::to_string(i + 1);
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0) {
        error = "a hex byte needs two digits, at the end";
        return std::nullopt;
    }
    // Empty text, or separators alone, gets this far without an error.
    if (bytes.empty()) {
        error = "no bytes to find";
        return std::nullopt;
    }
    return bytes;
}

namespace {
// Only A to Z fold, whatever the locale, so bytes from 128 up must match exactly even when case is
// ignored.
unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}
} // namespace

// Appends to `out` without clearing it. `firstStart` must not be below `base`, which is subtracted
// from it. Overlapping matches count: "aa" in "aaaa" gives 0, 1 and 2.
void FindIn(std::string_view text, std::uint64_t base, std::string_view pattern, bool matchCase,
            std::uint64_t firstStart, std::uint64_t endStart, std::vector<std::uint64_t>& out) {
    if (pattern.empty() || endStart <= firstStart) {
        return;
    }
    const std::size_t from = static_cast<std::size_t>(firstStart - base);
    const std::size_t to = std::min<std::size_t>(static_cast<std::size_t>(endStart - base), text.size());
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const auto first = static_cast<unsigned char>(pattern[0]);
    const auto matchesAt = [&](std::size_t i) {
        if (i + pattern.size() > text.size()) {
            return false;
        }
        if (matchCase) {
            return std::memcmp(data + i, pattern.data(), pattern.size()) == 0;
        }
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            if (Fold(data[i + k]) != Fold(static_cast<unsigned char>(pattern[k]))) {
                return false;
            }
        }
        return true;
    };
    // Candidates found with memchr for the first byte (in both cases when folding).
    const unsigned char lower = Fold(first);
    const unsigned char upper = lower >= 'a' && lower <= 'z' ? static_cast<unsigned char>(lower - 32) : lower;
    const unsigned char firsts[2] = {matchCase ? first : lower, upper};
    // A first byte without two cases, such as a digit, gets one pass; a second would report its
    // matches twice.
    const std::size_t kinds = matchCase || lower == upper ? 1 : 2;
    for (std::size_t k = 0; k < kinds; ++k) {
        const unsigned char c = firsts[k];
        const std::size_t before = out.size();
        for (std::size_t i = from; i < to;) {
            const void* hit = std::memchr(data + i, c, to - i);
            if (!hit) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
            if (matchesAt(i)) {
                out.push_back(base + i);
            }
            ++i;
        }
        // Each pass finds matches in ascending order, but the second starts again from the front.
        // Merging keeps `out` sorted, as the binary searches in Finder need.
        if (before > 0 && out.size() > before) {
            std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        }
    }
}

void Finder::Start(std::string pattern, bool matchCase) {
    pattern_ = std::move(pattern);
    matchCase_ = matchCase;
    searched_ = 0;
    matches_.clear();
}

void Finder::Stop() {
    Start({}, false);
}

bool Finder::Step(const LogStore& log, std::uint64_t budget) {
    if (pattern_.empty() || log.Size() < pattern_.size()) {
        return false;
    }
    // Only starts whose whole match is in the log: the rest waits for more bytes.
    const std::uint64_t lastStart = log.Size() - pattern_.size() + 1;
    // `lastStart` is one past the last possible start: 10 bytes and a pattern of 3 give 8, so
    // starts 0 to 7.
    if (searched_ >= lastStart) {
        return false;
    }
    // A budget of 0 still advances by one start, so repeated calls always get further.
    const std::uint64_t end = std::min(lastStart, searched_ + std::max<std::uint64_t>(budget, 1));
    // The slice runs pattern length minus one bytes past `end`, so a match starting at `end` - 1
    // is seen whole.
    const std::string text = log.Slice(searched_, end - searched_ + pattern_.size() - 1);
    FindIn(text, searched_, pattern_, matchCase_, searched_, end, matches_);
    searched_ = end;
    return searched_ < lastStart;
}

void Finder::Edited(std::uint64_t pos) {
    // A match starting before `pos` may reach into the change: with a pattern of 3 and `pos` 10,
    // starts from 8 on are dropped, while one at 7 ends at 9 and stays.
    const std::uint64_t from = pos >= pattern_.size() ? pos - pattern_.size() + 1 : 0;
    matches_.erase(std::lower_bound(matches_.begin(), matches_.end(), from), matches_.end());
    searched_ = std::min(searched_, from);
}

std::optional<std::size_t> Finder::NextFrom(std::uint64_t pos) const {
    if (matches_.empty()) {
        return std::nullopt;
    }
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), pos);
    // Past the last match the index wraps to 0: with matches at 5, 9 and 20, `pos` 9 gives 1 and
    // 21 gives 0.
    return it == matches_.end() ? 0 : static_cast<std::size_t>(it - matches_.begin());
}

std::optional<std::size_t> Finder::PreviousBefore(std::uint64_t pos) const {
    if (matches_.empty()) {
        return std::nullopt;
    }
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), pos);
    // A match at `pos` itself is not counted: with matches at 5, 9 and 20, `pos` 9 gives 0, and 5
    // wraps to 2.
    return it == matches_.begin() ? matches_.size() - 1 : static_cast<std::size_t>(it - matches_.begin()) - 1;
}

} // namespace lintrel::terminal
