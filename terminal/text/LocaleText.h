// SPDX-License-Identifier: GPL-3.0-or-later
// Date text, time text and the proposed log file name, from locale settings
// passed in: pure functions, so any locale can be tested.
#pragma once

#include <array>
#include <string>

namespace lintrel::terminal {

struct LocaleSettings {
    // Tokens: d dd ddd dddd, m mm mmm mmmm (M as well), yy yyyy, "/" for the
    // date separator, text in quotes as it stands; anything else is literal.
    std::string ShortDateFormat = "m/d/yy";
    std::string DateSeparator = "/";
    std::string TimeSeparator = ":";
    std::string DecimalSeparator = ".";
    bool TwelveHour = false;
    bool LeadingHourZero = false;
    std::string AmDesignator = "AM";
    std::string PmDesignator = "PM";
    bool DesignatorFirst = false;
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}; // Sunday first
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
};

struct CivilDate {
    int Year = 2000;
    int Month = 1;     // 1..12
    int Day = 1;       // 1..31
    int DayOfWeek = 0; // 0 = Sunday
};

struct CivilTime {
    int Hour = 0; // 0..23
    int Minute = 0;
    int Second = 0;
};

std::string DateText(const LocaleSettings& locale, const CivilDate& date);
std::string TimeText(const LocaleSettings& locale, const CivilTime& time);

// "<date>&<time>" with every ":" and "/" turned into "-", then ".txt".
std::string ProposedLogName(const std::string& dateText, const std::string& timeText);

} // namespace lintrel::terminal
