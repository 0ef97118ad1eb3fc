// SPDX-License-Identifier: GPL-3.0-or-later
// The user's regional settings, read afresh at each use.
#pragma once

#include "terminal/text/LocaleText.h"

#include <QDateTime>
#include <QLocale>

namespace lintrel::terminal {

// From a Qt locale. Without a locale of its own (the C locale), the fixed
// fallbacks: date "m/d/yy" with "/", time separator ":", 24-hour clock
// without a leading hour zero.
LocaleSettings SettingsFromLocale(const QLocale& locale);
inline LocaleSettings SystemLocaleSettings() {
    return SettingsFromLocale(QLocale::system());
}

CivilDate DateOf(const QDateTime& moment);
CivilTime TimeOf(const QDateTime& moment);

} // namespace lintrel::terminal
