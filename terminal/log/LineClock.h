// SPDX-License-Identifier: GPL-3.0-or-later
// A time on every line: when each line of the log began to arrive, kept
// beside the log's bytes, not in them. Pure: no Qt.
#pragma once

#include "terminal/log/ByteLog.h"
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

    // The log's text with each timed line after its time (TimedText gives it slice by slice).
    std::string TextWithTimes(std::string_view log, const LocaleSettings& locale) const;

private:
    friend class TimedText;
    struct Entry {
        std::uint64_t Start;
        std::uint32_t Ms;
    };
    std::deque<Entry> times_; // by Start
};

// TextWithTimes, slice by slice, of the log and its times as they are when
// this is made. Received text may go on being appended meanwhile: neither it
// nor the times it brings are read. The log must not be edited or cleared
// until the last slice was taken (the owner copies the rest out first).
class TimedText {
public:
    TimedText(const ByteLog& log, const LineTimes& times, const LocaleSettings& locale);

    // The length of the whole text, and of the log it times.
    std::uint64_t Size() const { return size_; }
    std::uint64_t LogSize() const { return logSize_; }
    // Appends the next bytes to `out`: at most `max`, at least one while any
    // are left. False once all were given.
    bool Next(std::string& out, std::size_t max);

private:
    void Fill(std::size_t most);

    const ByteLog& log_;
    const LineTimes& times_;
    LocaleSettings locale_;
    std::uint64_t logSize_;
    std::size_t timeCount_; // the times that belong to the text: the first ones
    std::uint64_t size_;
    std::uint64_t logAt_ = 0; // the next of the log's bytes to read
    std::size_t time_ = 0;    // the next time to put in
    std::string stamp_;       // the text of the last time made, kept for the lines that share it
    std::optional<std::uint32_t> stampMs_;
    std::string ready_; // made, not yet given
    std::size_t readyAt_ = 0;
};

} // namespace lintrel::terminal
