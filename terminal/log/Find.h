// SPDX-License-Identifier: GPL-3.0-or-later
// Finding text or bytes in the receive log, a slice at a time so that a long
// log never holds up the window. Pure: no Qt.
#pragma once

#include "terminal/log/LogStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

// "0D 0A", "0d0a": the bytes, or nullopt with `error` saying what is wrong.
std::optional<std::string> ParseHexBytes(std::string_view text, std::string& error);

// The starts of the matches of `pattern` that start in [firstStart, endStart)
// of `text`, whose first byte is at `base` in the log. Without `matchCase`
// ASCII letters match either case.
void FindIn(std::string_view text, std::uint64_t base, std::string_view pattern, bool matchCase,
            std::uint64_t firstStart, std::uint64_t endStart, std::vector<std::uint64_t>& out);

class Finder {
public:
    void Start(std::string pattern, bool matchCase);
    void Stop();
    bool Active() const { return !pattern_.empty(); }
    // Searches on, up to `budget` bytes; true while more of the log is left.
    bool Step(const LogStore& log, std::uint64_t budget);
    // The log changed at `pos`: matches from there on are found again.
    void Edited(std::uint64_t pos);
    void Cleared() { Edited(0); }

    const std::vector<std::uint64_t>& Matches() const { return matches_; }
    std::uint64_t PatternLength() const { return pattern_.size(); }
    // The first match at or after `pos` (wrapping), the last before it.
    std::optional<std::size_t> NextFrom(std::uint64_t pos) const;
    std::optional<std::size_t> PreviousBefore(std::uint64_t pos) const;

private:
    std::string pattern_;
    bool matchCase_ = false;
    std::uint64_t searched_ = 0; // every match starting before this is known
    std::vector<std::uint64_t> matches_;
};

} // namespace lintrel::terminal
