// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/SystemLocale.h"

namespace lintrel::terminal {

LocaleSettings SettingsFromLocale(const QLocale& locale) {
    LocaleSettings s;
    if (locale.language() == QLocale::C) {
        return s;
    }
    // Qt's short date format, with its separator standing as "/".
    QString date = locale.dateFormat(QLocale::ShortFormat);
    QString separator;
    bool quoted = false;
    for (const QChar c : date) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && !c.isLetter() && c.category() != QChar::Other_Format) {
            // Direction marks (ar_EG writes d, U+200F, /, M, ...) are not the separator; they stay in the
            // format.
            separator = c;
            break;
        }
    }
    if (!separator.isEmpty()) {
        s.DateSeparator = separator.toStdString();
        QString format;
        quoted = false;
        for (const QChar c : date) {
            if (c == '\'') {
                quoted = !quoted;
            }
            format += !quoted && QString(c) == separator ? QChar('/') : c;
        }
        date = format;
    }
    s.ShortDateFormat = date.toStdString();

    const QString time = locale.timeFormat(QLocale::ShortFormat);
    // The hour field and the day-period field, outside quoted text. The period
    // is "ap"/"a" (either case), or "B" where the format was carried over from
    // CLDR as it stands (zh_TW: "Bh:mm"), whose lowercase "h" is the 12-hour clock.
    qsizetype hour = -1;
    qsizetype designator = -1;
    quoted = false;
    for (qsizetype i = 0; i < time.size(); ++i) {
        const QChar c = time[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && hour < 0 && (c == 'h' || c == 'H')) {
            hour = i;
        } else if (!quoted && designator < 0 && (c == 'a' || c == 'A' || c == 'B')) {
            designator = i;
        }
    }
    s.TwelveHour = designator >= 0;
    s.DesignatorFirst = s.TwelveHour && hour >= 0 && designator < hour;
    s.LeadingHourZero = time.contains(QLatin1String("hh"), Qt::CaseInsensitive);
    if (hour >= 0) {
        qsizetype after = hour;
        while (after < time.size() && time[after].toLower() == QChar('h')) {
            ++after;
        }
        if (after < time.size() && !time[after].isLetter()) {
            s.TimeSeparator = QString(time[after]).toStdString();
        }
    }
    s.DecimalSeparator = QString(locale.decimalPoint()).toStdString();
    s.AmDesignator = locale.amText().toStdString();
    s.PmDesignator = locale.pmText().toStdString();
    for (int m = 1; m <= 12; ++m) {
        s.ShortMonthNames[static_cast<std::size_t>(m - 1)] =
            locale.monthName(m, QLocale::ShortFormat).toStdString();
        s.LongMonthNames[static_cast<std::size_t>(m - 1)] =
            locale.monthName(m, QLocale::LongFormat).toStdString();
    }
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d; // Qt counts from Monday
        s.ShortDayNames[static_cast<std::size_t>(d)] =
            locale.dayName(qtDay, QLocale::ShortFormat).toStdString();
        s.LongDayNames[static_cast<std::size_t>(d)] =
            locale.dayName(qtDay, QLocale::LongFormat).toStdString();
    }
    return s;
}

CivilDate DateOf(const QDateTime& moment) {
    const QDate d = moment.date();
    return {d.year(), d.month(), d.day(), d.dayOfWeek() % 7};
}

CivilTime TimeOf(const QDateTime& moment) {
    const QTime t = moment.time();
    return {t.hour(), t.minute(), t.second()};
}

} // namespace lintrel::terminal
