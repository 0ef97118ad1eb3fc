// SPDX-License-Identifier: GPL-3.0-or-later
// The window's text helpers that stand on Qt: the 8-bit mapping and the
// locale settings read from Qt's locales.
#include "terminal/window/ByteText.h"
#include "terminal/window/SystemLocale.h"

#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace terminal;

TEST(LocaleText, SettingsComeFromTheSystemLocale) {
    const LocaleSettings us = SettingsFromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(us.TwelveHour);
    EXPECT_FALSE(us.DesignatorFirst);
    EXPECT_EQ(us.DateSeparator, "/");
    EXPECT_EQ(us.TimeSeparator, ":");
    EXPECT_EQ(DateText(us, {2024, 3, 5, 2}), "3/5/24");

    const LocaleSettings de = SettingsFromLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_FALSE(de.TwelveHour);
    EXPECT_TRUE(de.LeadingHourZero);
    EXPECT_EQ(de.DateSeparator, ".");
    EXPECT_EQ(TimeText(de, {7, 5, 9}), "07:05:09");
    EXPECT_EQ(DateText(de, {2024, 3, 5, 2}), "05.03.24");

    // Direction marks around the separator stay marks (ar_EG: d U+200F / M U+200F / yyyy).
    const LocaleSettings ar = SettingsFromLocale(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(ar.DateSeparator, "/");
    EXPECT_EQ(DateText(ar, {2024, 3, 5, 2}), "5\u200F/3\u200F/2024");
    EXPECT_EQ(ProposedLogName(DateText(ar, {2024, 3, 5, 2}), "2:07:09"), "5\u200F-3\u200F-2024&2-07-09.txt");

    // A 12-hour clock whose day period comes first as "B" (zh_TW: "Bh:mm").
    const LocaleSettings tw =
        SettingsFromLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));
    EXPECT_TRUE(tw.TwelveHour);
    EXPECT_TRUE(tw.DesignatorFirst);
    EXPECT_EQ(TimeText(tw, {14, 7, 9}), "\u4E0B\u5348 2:07:09");
    EXPECT_EQ(TimeText(tw, {9, 7, 9}), "\u4E0A\u5348 9:07:09");

    const LocaleSettings c = SettingsFromLocale(QLocale::c());
    EXPECT_EQ(DateText(c, {2024, 3, 5, 2}), "3/5/24") << "the fixed fallback";
    EXPECT_EQ(TimeText(c, {7, 5, 9}), "7:05:09");
}

TEST(Ansi, EveryByteRoundTripsThroughText) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const QString text = BytesToText(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(TextToBytes(text), all);
    EXPECT_EQ(text[0x80], QChar(0x20AC)) << "Windows-1252 glyphs";
    EXPECT_EQ(text[0x9F], QChar(0x0178));
    for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(text[undefined], QChar(undefined));
    }
    EXPECT_EQ(CharToByte(QChar(0x4E2D)), '?');
    EXPECT_EQ(CharToByte(QChar(0x0080)), '?') << "not a byte of its own";

    const std::string lines = "a\r\nb\r\n";
    const QString doc = BytesToDocumentText(lines);
    EXPECT_EQ(doc, QStringLiteral("a\nb\n"));
    QString raw = doc;
    raw.replace(QChar('\n'), QChar(0x2029));
    EXPECT_EQ(DocumentTextToBytes(raw), lines);
    // Shift+Enter's line separator, and plain breaks of either kind.
    EXPECT_EQ(DocumentTextToBytes(u"a\u2028b\u2029c\nd\r\ne\rf"), "a\r\nb\r\nc\r\nd\r\ne\r\nf");
}

} // namespace
} // namespace lintrel::test
