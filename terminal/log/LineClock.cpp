// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/LineClock.h"

#include "terminal/system/LogFileSystem.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace lintrel::terminal {

// Offsets are within `text`. A break at the very end adds no start, as no text follows it; a line
// beginning there is reported only by a later call with `atLineStart` set. "a\r\nb\r\n" at a line
// start gives 0 and 3.
std::vector<std::size_t> LineStartsIn(std::string_view text, bool atLineStart) {
    std::vector<std::size_t> starts;
    if (atLineStart && !text.empty()) {
        starts.push_back(0);
    }
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) {
        if (at + 2 < text.size()) {
            starts.push_back(at + 2);
        }
    }
    return starts;
}

std::uint32_t LocalMsOfDay(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    constexpr std::int64_t kDay = 24 * 3600 * 1000;
    const auto ms = floor<milliseconds>(at.time_since_epoch());
    const auto whole = floor<seconds>(ms);
    const auto fraction = static_cast<std::uint32_t>((ms - whole).count());
    std::tm local{};
    if (!LocalCalendarTime(static_cast<std::time_t>(whole.count()), local)) {
        return static_cast<std::uint32_t>((ms.count() % kDay + kDay) % kDay);
    }
    // A leap second (tm_sec 60) stays within its day.
    const int second = std::min(local.tm_sec, 59);
    return static_cast<std::uint32_t>((local.tm_hour * 3600 + local.tm_min * 60 + second) * 1000) + fraction;
}

std::string LineTimeText(const LocaleSettings& locale, std::uint32_t msOfDay) {
    // Times past midnight wrap, so the hours stay at two digits and each part fits its four-byte
    // buffer. With ':' and '.' as separators, 3723004 gives 01:02:03.004 and a space.
    msOfDay %= 24u * 3600u * 1000u;
    char digits[4][4];
    std::snprintf(digits[0], sizeof digits[0], "%02u", msOfDay / 3600000u);
    std::snprintf(digits[1], sizeof digits[1], "%02u", msOfDay / 60000u % 60u);
    std::snprintf(digits[2], sizeof digits[2], "%02u", msOfDay / 1000u % 60u);
    std::snprintf(digits[3], sizeof digits[3], "%03u", msOfDay % 1000u);
    return std::string(digits[0]) + locale.TimeSeparator + digits[1] + locale.TimeSeparator + digits[2] +
           locale.DecimalSeparator + digits[3] + ' ';
}

namespace {
template <class Times> auto FirstFrom(Times& times, std::uint64_t pos) {
    return std::partition_point(times.begin(), times.end(), [pos](const auto& e) { return e.Start < pos; });
}
} // namespace

void LineTimes::Add(std::uint64_t lineStart, std::uint32_t msOfDay) {
    // Starts stay strictly ascending, which the binary search in FirstFrom needs; a line added
    // twice keeps its first time.
    if (!times_.empty() && times_.back().Start >= lineStart) {
        return; // received text only ever goes at the end
    }
    times_.push_back({lineStart, msOfDay});
}

std::optional<std::uint32_t> LineTimes::At(std::uint64_t lineStart) const {
    const auto it = FirstFrom(times_, lineStart);
    if (it != times_.end() && it->Start == lineStart) {
        return it->Ms;
    }
    return std::nullopt;
}

void LineTimes::Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
    // A line starting at `pos` keeps its start; those whose break before
    // them was removed join the line before and lose their time.
    auto it = FirstFrom(times_, pos + 1);
    // With 5 bytes removed at 10 and 2 inserted, starts 11 to 15 go, 10 stays and 20 becomes 17.
    it = times_.erase(it, FirstFrom(times_, pos + removed + 1));
    for (; it != times_.end(); ++it) {
        it->Start = it->Start - removed + inserted;
    }
}

std::string LineTimes::TextWithTimes(std::string_view log, const LocaleSettings& locale) const {
    std::string out;
    out.reserve(log.size() + times_.size() * 14);
    std::uint64_t from = 0;
    for (const Entry& e : times_) {
        // A start equal to the log's size still gets its time, at the very end; one beyond it
        // would make substr throw.
        if (e.Start > log.size()) {
            break;
        }
        out.append(log.substr(from, e.Start - from));
        out += LineTimeText(locale, e.Ms);
        from = e.Start;
    }
    out.append(log.substr(from));
    return out;
}

TimedText::TimedText(const ByteLog& log, const LineTimes& times, const LocaleSettings& locale)
    : log_(log), times_(times), locale_(locale), logSize_(log.Size()) {
    // As TextWithTimes: a time at the log's very end still counts. Times only
    // ever go after these, so the count fixes which are the text's.
    timeCount_ = static_cast<std::size_t>(FirstFrom(times.times_, logSize_ + 1) - times.times_.begin());
    // Every time's text is as long: its digits are fixed in number.
    size_ = logSize_ + timeCount_ * LineTimeText(locale, 0).size();
}

void TimedText::Fill(std::size_t most) {
    // One read of the log for many lines, with their times put in between.
    const std::uint64_t from = logAt_;
    const std::uint64_t to = std::min<std::uint64_t>(logSize_, from + most);
    const std::string bytes = log_.Slice(from, to - from);
    ready_.clear();
    readyAt_ = 0;
    std::uint64_t at = from;
    for (; time_ < timeCount_ && times_.times_[time_].Start <= to; ++time_) {
        const LineTimes::Entry& e = times_.times_[time_];
        ready_.append(bytes, static_cast<std::size_t>(at - from), static_cast<std::size_t>(e.Start - at));
        if (stampMs_ != e.Ms) {
            stamp_ = LineTimeText(locale_, e.Ms);
            stampMs_ = e.Ms;
        }
        ready_ += stamp_;
        at = e.Start;
    }
    ready_.append(bytes, static_cast<std::size_t>(at - from), static_cast<std::size_t>(to - at));
    logAt_ = to;
}

bool TimedText::Next(std::string& out, std::size_t max) {
    if (readyAt_ == ready_.size()) {
        if (logAt_ == logSize_ && time_ == timeCount_) {
            return false;
        }
        Fill(std::max<std::size_t>(max, 1));
    }
    const std::size_t take = std::min(max, ready_.size() - readyAt_);
    out.append(ready_, readyAt_, take);
    readyAt_ += take;
    return true;
}

} // namespace lintrel::terminal
