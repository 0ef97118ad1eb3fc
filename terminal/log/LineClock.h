// SPDX-License-Identifier: GPL-3.0-or-later
// A time on every line: when each line of the log began to arrive, kept
// beside the log's bytes, not in them. Pure: no Qt.
#pragma once

#include "terminal/text/LocaleText.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

// Where lines begin in text appended to a log: after each CR LF, and at 0
// when the log ended at a line's start. Only where a byte is there: a line
// begins when its first byte arrives.
std::vector<std::size_t> LineStartsIn(std::string_view text, bool atLineStart);

// Milliseconds since local midnight at `at` (UTC where the local zone is unknown).
std::uint32_t LocalMsOfDay(std::chrono::system_clock::time_point at);

// "HH:MM:SS.mmm " with the locale's time and decimal separators.
std::string LineTimeText(const LocaleSettings& locale, std::uint32_t msOfDay);

class LineTimes {
public:
    void Add(std::uint64_t lineStart, std::uint32_t msOfDay);
    std::optional<std::uint32_t> At(std::uint64_t lineStart) const;
    // A fresh deque: clear() would keep its index of blocks.
    void Clear() { std::deque<Entry>().swap(times_); }
    // `removed` bytes at `pos` became `inserted` ones: times of lines whose
    // start was removed go, later ones move.
    void Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);
    bool Empty() const { return times_.empty(); }

    // The log's text with each timed line after its time.
    std::string TextWithTimes(std::string_view log, const LocaleSettings& locale) const;

private:
    struct Entry {
        std::uint64_t Start;
        std::uint32_t Ms;
    };
    std::deque<Entry> times_; // by Start
};

} // namespace lintrel::terminal
