// SPDX-License-Identifier: GPL-3.0-or-later
// Finding text or bytes in the receive log, a slice at a time so that a long
// log never holds up the window. Pure: no Qt.
#pragma once

#include "terminal/log/LogStore.h"
#include "terminal/log/ReceiveLog.h"

#include <cstdint>
#include <functional>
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

// Finds a pattern in the log: in its bytes as stored, in the text as shown
// (the view switches on: escape sequences hidden, UTF-8 as characters), or
// in the bytes as received (hex). Each match is a range of the log's bytes.
class Finder {
public:
    enum class Mode : std::uint8_t { Stored, Shown, Received };
    // Stored and Received: `pattern` is bytes; Shown: UTF-8 text.
    void Start(std::string pattern, bool matchCase, Mode mode = Mode::Stored);
    void Stop();
    bool Active() const { return !pattern_.empty(); }
    Mode Searching() const { return mode_; }
    // Searches on, up to about `budget` bytes; true while more of the log is left.
    bool Step(const ReceiveLog& log, std::uint64_t budget);
    // The same in bytes as stored, for a log that is only a store.
    bool Step(const LogStore& log, std::uint64_t budget) { return StepStored(log, budget); }
    // The log changed at `pos`: matches from there on are found again.
    void Edited(std::uint64_t pos);
    void Cleared();

    // Match starts, in order, and where each ends.
    const std::vector<std::uint64_t>& Matches() const { return matches_; }
    const std::vector<std::uint64_t>& Ends() const { return ends_; }
    // The longest match, in bytes of the log.
    std::uint64_t Longest() const { return longest_; }
    // The first match at or after `pos` (wrapping), the last before it.
    std::optional<std::size_t> NextFrom(std::uint64_t pos) const;
    std::optional<std::size_t> PreviousBefore(std::uint64_t pos) const;

private:
    // Searches on in bytes (the store, or the raw capture); `found` takes each match's start.
    bool StepBytes(const ByteLog& bytes, std::uint64_t budget, bool matchCase,
                   const std::function<void(std::uint64_t)>& found);
    bool StepStored(const LogStore& log, std::uint64_t budget);
    bool StepShown(const ReceiveLog& log, std::uint64_t budget);
    bool StepReceived(const ReceiveLog& log, std::uint64_t budget);
    void Add(std::uint64_t start, std::uint64_t end);

    std::string pattern_;
    std::u32string shown_; // Shown: the pattern's characters
    bool matchCase_ = false;
    Mode mode_ = Mode::Stored;
    std::uint64_t searched_ = 0; // every match starting before this is known (Received: in raw bytes)
    std::vector<std::uint64_t> matches_;
    std::vector<std::uint64_t> ends_;
    std::uint64_t longest_ = 0;
};

} // namespace lintrel::terminal
