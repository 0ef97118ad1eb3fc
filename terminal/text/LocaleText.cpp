// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/text/LocaleText.h"

#include <cctype>

namespace lintrel::terminal {

namespace {

// Formats dates and times by locale settings and joins the results into a log file name. DateText
// walks the short date pattern and replaces each run of d, m or y, measured by RunOf; TimeText has
// a fixed order of hour, minute and second. Both pad numbers through Number, and ProposedLogName
// takes finished texts. Nothing is kept between calls.
std::string Number(int value, int digits) {
    std::string text = std::to_string(value);
    while (static_cast<int>(text.size()) < digits) {
        text.insert(0, "0");
    }
    return text;
}

// Counts the same letter from `at` on in either case, so "Mm" is a run of 2. `at` must lie inside
// the format.
std::size_t RunOf(const std::string& format, std::size_t at) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[at])));
    std::size_t end = at;
    while (end < format.size() && std::tolower(static_cast<unsigned char>(format[end])) == c) {
        ++end;
    }
    return end - at;
}

} // namespace

std::string DateText(const LocaleSettings& locale, const CivilDate& date) {
    const std::string& format = locale.ShortDateFormat;
    std::string text;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '\'' || c == '"') {
            // Only the same kind of quote closes the text. An unclosed one takes the rest of the
            // pattern: end becomes the size, and the step past it ends the loop.
            const std::size_t close = format.find(c, i + 1);
            const std::size_t end = close == std::string::npos ? format.size() : close;
            text += format.substr(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (c == '/') {
            text += locale.DateSeparator;
            ++i;
            continue;
        }
        if (lower == 'd' || lower == 'm' || lower == 'y') {
            const std::size_t run = RunOf(format, i);
            if (lower == 'd') {
                // The run is also the least width: day 5 is "5" for "d" and "05" for "dd". Three
                // letters give the short name, more give the long one.
                if (run == 1 || run == 2) {
                    text += Number(date.Day, static_cast<int>(run));
                } else if (run == 3) {
                    text += locale.ShortDayNames[static_cast<std::size_t>(date.DayOfWeek % 7)];
                } else {
                    text += locale.LongDayNames[static_cast<std::size_t>(date.DayOfWeek % 7)];
                }
            } else if (lower == 'm') {
                if (run == 1 || run == 2) {
                    text += Number(date.Month, static_cast<int>(run));
                } else if (run == 3) {
                    text += locale.ShortMonthNames[static_cast<std::size_t>(date.Month - 1) % 12];
                } else {
                    text += locale.LongMonthNames[static_cast<std::size_t>(date.Month - 1) % 12];
                }
            } else {
                // One or two letters give two digits, so 2005 becomes "05"; three or more give
                // "2005".
                text += run <= 2 ? Number(date.Year % 100, 2) : Number(date.Year, 4);
            }
            i += run;
            continue;
        }
        text += c;
        ++i;
    }
    return text;
}

std::string TimeText(const LocaleSettings& locale, const CivilTime& time) {
    int hour = time.Hour;
    if (locale.TwelveHour) {
        // Hours 0 and 12 both leave 0, which is shown as 12, while 13 becomes 1.
        hour %= 12;
        if (hour == 0) {
            hour = 12;
        }
    }
    std::string text = Number(hour, locale.LeadingHourZero ? 2 : 1) + locale.TimeSeparator +
                       Number(time.Minute, 2) + locale.TimeSeparator + Number(time.Second, 2);
    if (locale.TwelveHour) {
        // Uses time.Hour, because hour no longer tells morning from afternoon.
        const std::string& designator = time.Hour < 12 ? locale.AmDesignator : locale.PmDesignator;
        text = locale.DesignatorFirst ? designator + " " + text : text + " " + designator;
    }
    return text;
}

std::string ProposedLogName(const std::string& dateText, const std::string& timeText) {
    std::string name = dateText + "&" + timeText;
    // A "/" would split the name into folders, and Windows does not allow ":" in one. "1/2/24" and
    // "9:05:00" give "1-2-24&9-05-00.txt".
    for (char& c : name) {
        if (c == ':' || c == '/') {
            c = '-';
        }
    }
    return name + ".txt";
}

} // namespace lintrel::terminal
