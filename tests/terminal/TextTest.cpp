// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/LogFile.h"
#include "terminal/text/Conversions.h"
#include "terminal/text/LocaleText.h"

#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace terminal;

// Checks small text functions by their exact results: dates, times and log names built from locale
// settings, folders recognised as the system's, numbers typed by the user, and wording for error
// boxes. DateText and TimeText turn a value into text by the locale, and ProposedLogName joins the
// two into a file name. The tests share no state, and their tables set an input beside the one
// result it must give.
TEST(LocaleText, ProposedLogNamesFollowTheLocale) {
    // Year, month, day, then the weekday, where 2 comes out as Tue in the "names" case.
    const CivilDate day{2024, 3, 5, 2};
    const CivilTime time{14, 7, 9};
    LocaleSettings iso;
    iso.ShortDateFormat = "yyyy/M/d";
    LocaleSettings dotted = iso;
    dotted.ShortDateFormat = "dd.MM.yyyy";
    LocaleSettings us;
    us.ShortDateFormat = "M/d/yyyy";
    us.TwelveHour = true;
    // Starts from the US settings, so it keeps their date format and the twelve-hour clock.
    LocaleSettings first = us;
    first.DesignatorFirst = true;
    first.LeadingHourZero = true;
    first.AmDesignator = "vorm.";
    first.PmDesignator = "nachm.";
    LocaleSettings named = iso;
    named.ShortDateFormat = "ddd d mmm yy";
    named.DateSeparator = "-";

    struct Case {
        const char* name;
        LocaleSettings locale;
        CivilTime time;
        const char* file;
    };
    // The slashes of 2024/3/5 become dashes in the file name, while dots and spaces stay. On
    // twelve hours, 14 becomes 2 PM and hour 0 becomes 12 AM.
    const Case cases[] = {
        {"ISO-like, 24 hours", iso, time, "2024-3-5&14-07-09.txt"},
        {"dots stay", dotted, time, "05.03.2024&14-07-09.txt"},
        {"US, designator after", us, time, "3-5-2024&2-07-09 PM.txt"},
        {"designator first, leading zero", first, {9, 5, 0}, "3-5-2024&vorm. 09-05-00.txt"},
        {"noon and midnight on 12 hours", us, {0, 0, 1}, "3-5-2024&12-00-01 AM.txt"},
        {"names", named, time, "Tue 5 Mar 24&14-07-09.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProposedLogName(DateText(c.locale, day), TimeText(c.locale, c.time)), c.file);
    }
    EXPECT_EQ(DateText(iso, day), "2024/3/5") << "the log header keeps the separator";
    LocaleSettings quoted = iso;
    // The quotes keep "de" as plain words; a bare d stands for the day number.
    quoted.ShortDateFormat = "d 'de' mmmm";
    EXPECT_EQ(DateText(quoted, day), "5 de March");
}

TEST(LogFolder, TheSystemsFoldersAreNeverProposed) {
    // Upper or lower case and either kind of slash make no difference, and folders below a system
    // folder count as well.
    for (const char* system :
         {"/usr/bin", "/usr/local/bin", "/opt/lintrel/bin", "/bin", "/usr", "C:\\Program Files\\Lintrel",
          "c:/program files (x86)/Lintrel", "D:\\Windows\\System32"}) {
        EXPECT_TRUE(IsSystemFolder(system)) << system;
    }
    // Whole folder names are compared from the root: /usrdata merely begins with the letters of
    // /usr, and a Program Files below C:\Users is the user's own.
    for (const char* users : {"/home/ada/lintrel/build/app", "/tmp", "/usrdata", "/optical",
                              "C:\\Users\\Ada\\Program Files", "C:\\Tools\\Lintrel", ""}) {
        EXPECT_FALSE(IsSystemFolder(users)) << users;
    }
}

TEST(Conversions, IntegerTextAsTheBaudBoxTakesIt) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // Decimal text must fit a signed 32-bit number, so 2147483648 is refused, while hex may fill
    // the 32 bits, as $FFFFFFFF does. A minus wraps around: -$10 gives 4294967296 - 16 =
    // 4294967280. Spaces are accepted in front but not behind.
    const Case cases[] = {
        {"9600", 9600u},
        {"  115200", 115200u},
        {"+300", 300u},
        {"$2580", 9600u},
        {"0x2580", 9600u},
        {"X2580", 9600u},
        {"x1c200", 115200u},
        {"-1", 4294967295u},
        {"$FFFFFFFF", 4294967295u},
        {"-$10", 4294967280u},
        {"2147483647", 2147483647u},
        {"-2147483648", 2147483648u},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"96 00", std::nullopt},
        {"9600 ", std::nullopt},
        {"+-1", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseInteger(c.text), c.value);
    }
    EXPECT_EQ(NotAnIntegerMessage("abc"), "'abc' is not a valid integer value");
}

TEST(Conversions, ErrorBoxTitleAndPeriod) {
    EXPECT_EQ(TitleFromProgramPath("/usr/local/bin/lintrel"), "lintrel");
    // The folder and the part from the first dot go, and letters after the first become small. The
    // first letter stays as it is: "lintrel" gets no capital.
    EXPECT_EQ(TitleFromProgramPath("C:\\Tools\\LINTREL.V1.EXE"), "Lintrel");
    EXPECT_EQ(TitleFromProgramPath("lintrel-Test"), "lintrel-test");
    // A period is added after a letter or a digit. Text that ends in a space or a punctuation mark
    // stays as it is, and so does empty text.
    EXPECT_EQ(WithClosingPeriod("Error opening serial port"), "Error opening serial port.");
    EXPECT_EQ(WithClosingPeriod("File handle is not a comm handle "), "File handle is not a comm handle ");
    EXPECT_EQ(WithClosingPeriod("Done."), "Done.");
    EXPECT_EQ(WithClosingPeriod("(x)"), "(x)");
    EXPECT_EQ(WithClosingPeriod("a,"), "a,");
    EXPECT_EQ(WithClosingPeriod("7"), "7.");
    EXPECT_EQ(WithClosingPeriod(""), "");
}

} // namespace
} // namespace lintrel::test
