// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Find.h"

#include <functional>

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

void Finder::Start(std::string pattern, bool matchCase, Mode mode) {
    pattern_ = std::move(pattern);
    matchCase_ = matchCase;
    mode_ = mode;
    shown_.clear();
    if (mode == Mode::Shown) {
        // UTF-8 in, characters out; what is not UTF-8 is taken byte for byte.
        for (std::size_t i = 0; i < pattern_.size();) {
            const auto lead = static_cast<unsigned char>(pattern_[i]);
            const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            char32_t c = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
            int k = 1;
            for (; k < length && i + static_cast<std::size_t>(k) < pattern_.size(); ++k) {
                c = (c << 6) |
                    (static_cast<unsigned char>(pattern_[i + static_cast<std::size_t>(k)]) & 0x3Fu);
            }
            shown_ += c;
            i += static_cast<std::size_t>(k);
        }
    }
    searched_ = 0;
    std::vector<std::uint64_t>().swap(matches_);
    std::vector<std::uint64_t>().swap(ends_);
    longest_ = 0;
}

void Finder::Stop() {
    Start({}, false);
}

void Finder::Add(std::uint64_t start, std::uint64_t end) {
    if (!matches_.empty() && matches_.back() >= start) {
        return; // several characters drawn for one byte run: one match there
    }
    matches_.push_back(start);
    ends_.push_back(end);
    longest_ = std::max(longest_, end - start);
}

bool Finder::Step(const ReceiveLog& log, std::uint64_t budget) {
    if (pattern_.empty()) {
        return false;
    }
    switch (mode_) {
    case Mode::Shown:
        // Shown text is made character by character, at about a tenth of the speed of bytes.
        return StepShown(log, std::max<std::uint64_t>(budget / 8, 1));
    case Mode::Received:
        return StepReceived(log, budget);
    case Mode::Stored:
        break;
    }
    return StepStored(log.Store(), budget);
}

bool Finder::StepBytes(const ByteLog& bytes, std::uint64_t budget, bool matchCase,
                       const std::function<void(std::uint64_t)>& found) {
    if (bytes.Size() < pattern_.size()) {
        return false;
    }
    // Only starts whose whole match is there: the rest waits for more bytes.
    const std::uint64_t lastStart = bytes.Size() - pattern_.size() + 1;
    if (searched_ >= lastStart) {
        return false;
    }
    const std::uint64_t end = std::min(lastStart, searched_ + std::max<std::uint64_t>(budget, 1));
    const std::string text = bytes.Slice(searched_, end - searched_ + pattern_.size() - 1);
    std::vector<std::uint64_t> starts;
    FindIn(text, searched_, pattern_, matchCase, searched_, end, starts);
    for (const std::uint64_t start : starts) {
        found(start);
    }
    searched_ = end;
    return searched_ < lastStart;
}

bool Finder::StepStored(const LogStore& log, std::uint64_t budget) {
    return StepBytes(log, budget, matchCase_,
                     [this](std::uint64_t start) { Add(start, start + pattern_.size()); });
}

bool Finder::StepReceived(const ReceiveLog& log, std::uint64_t budget) {
    return StepBytes(log.Raw(), budget, true, [&](std::uint64_t start) {
        // Bytes the user edited away are not in the log to be shown.
        if (const auto range = log.LogRangeOfRaw(start, start + pattern_.size())) {
            Add(range->first, range->second);
        }
    });
}

bool Finder::StepShown(const ReceiveLog& log, std::uint64_t budget) {
    const std::uint64_t size = log.Store().Size();
    if (searched_ >= size) {
        return false;
    }
    const std::uint64_t end = std::min(size, searched_ + std::max<std::uint64_t>(budget, 1));
    struct Shown {
        char32_t C;
        std::uint64_t Start;
        std::uint64_t End;
    };
    const auto fold = [this](char32_t c) { return !matchCase_ && c >= 'A' && c <= 'Z' ? c + 32 : c; };
    const std::size_t m = shown_.size();
    std::vector<Shown> text;
    // Beyond the slice, as far as its last match can reach: a few bytes a
    // character, more where escape sequences hide between them.
    for (std::uint64_t ahead = m * 8 + 64;; ahead *= 8) {
        const std::uint64_t reach = std::min(size, end + ahead);
        text.clear();
        log.ForEachShown(searched_, reach, [&](char32_t c, std::uint64_t start, std::uint64_t stop) {
            text.push_back({c, start, stop});
        });
        bool shortOfText = false;
        for (std::size_t k = 0; k < text.size() && text[k].Start < end; ++k) {
            if (k + m > text.size()) {
                if (reach == size) {
                    // Not all shown yet: looked at again when the log grows.
                    searched_ = text[k].Start;
                    return false;
                }
                shortOfText = true; // looked at again with more of the log
                break;
            }
            bool match = true;
            for (std::size_t j = 0; j < m && match; ++j) {
                match = fold(text[k + j].C) == fold(shown_[j]);
            }
            if (match) {
                Add(text[k].Start, text[k + m - 1].End); // found again on a second pass: added once
            }
        }
        if (!shortOfText) {
            break;
        }
    }
    searched_ = end;
    return searched_ < size;
}

void Finder::Edited(std::uint64_t pos) {
    if (mode_ == Mode::Received) {
        Start(std::move(pattern_), matchCase_, mode_); // raw offsets: found again from the start
        return;
    }
    const std::uint64_t reach = std::max<std::uint64_t>(longest_, pattern_.size());
    const std::uint64_t from = pos >= reach ? pos - reach + 1 : 0;
    const auto first = std::lower_bound(matches_.begin(), matches_.end(), from);
    ends_.resize(static_cast<std::size_t>(first - matches_.begin()));
    matches_.erase(first, matches_.end());
    searched_ = std::min(searched_, from);
}

void Finder::Cleared() {
    Start(std::move(pattern_), matchCase_, mode_);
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
