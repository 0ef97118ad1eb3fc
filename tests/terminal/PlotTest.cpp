// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/plot/PlotFeed.h"
#include "terminal/plot/PlotLine.h"
#include "terminal/plot/PlotModel.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace lintrel::terminal {
namespace {

// A line as "label=value label=value", "value value" or "header: a b", for comparing.
std::string Describe(const PlotLine& line) {
    std::ostringstream out;
    if (line.Is == PlotLine::Nothing) {
        return "nothing";
    }
    if (line.Is == PlotLine::Header) {
        out << "header:";
        for (const std::string& name : line.Names) {
            out << ' ' << name;
        }
        return out.str();
    }
    for (std::size_t i = 0; i < line.Fields.size(); ++i) {
        out << (i ? " " : "");
        if (!line.Fields[i].Label.empty()) {
            out << line.Fields[i].Label << '=';
        }
        out << line.Fields[i].Value;
    }
    if (line.Dropped) {
        out << " +" << line.Dropped;
    }
    return out.str();
}

TEST(PlotLine, EveryFormOfNumbers) {
    struct Case {
        const char* Line;
        bool DecimalComma;
        const char* Expected;
    };
    const Case cases[] = {
        {"12.5", false, "12.5"},
        {"12.5 7 -3", false, "12.5 7 -3"},
        {"12.5,7,-3", false, "12.5 7 -3"},
        {"12.5\t7\t-3", false, "12.5 7 -3"},
        {"  12.5 ;  7 , -3  ", false, "12.5 7 -3"},
        {"1,,3", false, "1 nan 3"}, // an empty field keeps the columns in place
        {"+4 .5 5. -0.25", false, "4 0.5 5 -0.25"},
        {"1e3 -2.5E-2 6e+1", false, "1000 -0.025 60"},
        {"nan -inf INF Infinity", false, "nan -inf inf inf"},
        {"1e999 -1e999 1e-999", false, "inf -inf 0"},
        {"temp:21.5 hum=40", false, "temp=21.5 hum=40"},
        {"temp: 21.5, hum: 40", false, "temp=21.5 hum=40"},
        {"temp:21.5,hum:40,3", false, "temp=21.5 hum=40 3"},
        {"t,temp,hum", false, "header: t temp hum"},
        {"t;temp(C);hum %", false, "nothing"}, // "%" is not a name
        {"t\ttemp\thum_%", false, "header: t temp hum_%"},
        // A comma between digits is a decimal mark where the locale says so.
        {"12,5", true, "12.5"},
        {"12,5", false, "12 5"},
        {"1,5;2,25\t-3,0", true, "1.5 2.25 -3"},
        {"temp:21,5 hum:40", true, "temp=21.5 hum=40"},
        {"12.5,7,-3", true, "12.5 7 -3"}, // read the other way when only that works
        {"t,temp,hum", true, "header: t temp hum"},
        // A dot is never a separator, so it is a decimal mark with the box ticked too.
        {"21.5", true, "21.5"},
        {"1.5 2.5", true, "1.5 2.5"},
        {"temp:21.5 hum:40.5", true, "temp=21.5 hum=40.5"},
        {"1.5;2.5", true, "1.5 2.5"},
        {"1.5\t2.5", true, "1.5 2.5"},
        {"temp:24.11 hum:54.8 level:17", true, "temp=24.11 hum=54.8 level=17"},
        {"1,5 2.5", true, "1.5 2.5"},
        // An empty field is a gap wherever it stands; after the last value, none is opened.
        {";;9", false, "nan nan 9"},
        {",5,6", false, "nan 5 6"},
        {"\t7", false, "nan 7"},
        {" ; 9", true, "nan 9"},
        {";1,5", true, "nan 1.5"},
        {"1,2,", false, "1 2"},
        // Labels: a leading '>' is no part of the name, and a name is text.
        {">temp:21.5", false, "temp=21.5"},
        {">hum=40 >temp:1", false, "hum=40 temp=1"},
        {"\xc3\x28:5", false, "nothing"},
        {"a\x01:5", false, "nothing"},
        {"temp\xc2\xb0:5", false, "temp\xc2\xb0=5"},
        // A header is short names, one to a field; anything else is a message.
        {"t, temp, hum", false, "header: t temp hum"},
        {"Sensor ready; sampling started", false, "nothing"},
        {"Sensor ready, sampling started", true, "nothing"},
        {"t;temp;\xff\xfe", false, "nothing"},
        {"t;temp\x7f", false, "nothing"},
        {"t;a_name_longer_than_thirty-two_bytes", false, "nothing"},
        {"\xce\x94t;\xc2\xb5s;I(mA);v[0];p/2;x.y;a-b", false,
         "header: \xce\x94t \xc2\xb5s I(mA) v[0] p/2 x.y a-b"},
        {"t;temp;", false, "header: t temp"},
        {";t;temp", false, "nothing"},
        // Not samples.
        {"", false, "nothing"},
        {"   ", false, "nothing"},
        {"hello", false, "nothing"},
        {"hello world", false, "nothing"},
        {"I (1234) wifi: connected", false, "nothing"},
        {"rssi -45 dBm", false, "nothing"},
        {"12.5.3", false, "nothing"},
        {"0x1F", false, "nothing"},
        {"1e", false, "nothing"},
        {"-", false, "nothing"},
        {".", false, "nothing"},
        {"temp:", false, "nothing"},
        {":5", false, "nothing"},
        {"temp:abc", false, "nothing"},
        {"nan nan", false, "nan nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(Describe(ParsePlotLine(c.Line, {c.DecimalComma})), c.Expected);
    }
}

TEST(PlotLine, TenThousandFieldsKeepTheFirstSixteen) {
    std::string numbers, names;
    for (int i = 0; i < 10000; ++i) {
        numbers += std::to_string(i) + (i % 2 ? "," : " ");
        names += "n" + std::to_string(i) + ",";
    }
    const PlotLine sample = ParsePlotLine(numbers);
    ASSERT_EQ(sample.Is, PlotLine::Sample);
    ASSERT_EQ(sample.Fields.size(), 16u);
    EXPECT_EQ(sample.Fields[15].Value, 15);
    EXPECT_EQ(sample.Dropped, 9984u);
    const PlotLine header = ParsePlotLine(names);
    ASSERT_EQ(header.Is, PlotLine::Header);
    EXPECT_EQ(header.Names.size(), 16u);
    EXPECT_EQ(ParsePlotLine(numbers + "x").Is, PlotLine::Nothing);
}

TEST(PlotLine, RandomBytesNeverBreakIt) {
    std::mt19937 random(7);
    const std::string alphabet = "0123456789.,;:=eE+-naifNIF \t\r\nxyz_\x80\xff";
    PlotLine reused;
    for (int round = 0; round < 20000; ++round) {
        std::string line(random() % 40, ' ');
        for (char& c : line) {
            c = random() % 4 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        }
        for (const bool comma : {false, true}) {
            const PlotLine parsed = ParsePlotLine(line, {comma, 4});
            EXPECT_LE(parsed.Fields.size(), 4u);
            EXPECT_LE(parsed.Names.size(), 4u);
            EXPECT_TRUE(parsed.Is == PlotLine::Sample || parsed.Fields.empty());
            // A line kept from the last call reads the same as a fresh one.
            ParsePlotLine(line, {comma, 4}, reused);
            ASSERT_EQ(Describe(reused), Describe(parsed)) << line;
        }
    }
}

TEST(PlotLine, SplitterFindsLinesAcrossChunksEachAtItsFirstByte) {
    PlotLineSplitter splitter(8);
    std::vector<std::string> lines;
    std::vector<double> times;
    const auto take = [&](std::string_view line, double seconds) {
        lines.emplace_back(line);
        times.push_back(seconds);
    };
    double t = 0;
    for (const char* chunk :
         {"1,2\r", "\n3", ",4\n\n5\r6\r", "\n", "123456789", "0\n7\n", "1234", "", "5678\n9"}) {
        splitter.Feed(chunk, ++t, take);
    }
    // CR LF split between chunks is one break; a line over 8 bytes is dropped whole; a line
    // has the time of the chunk that brought its first byte.
    EXPECT_EQ(lines, (std::vector<std::string>{"1,2", "3,4", "", "5", "6", "7", "12345678"}));
    EXPECT_EQ(times, (std::vector<double>{1, 2, 3, 3, 3, 6, 7}));

    // Bytes the splitter never saw end the line they fell in: what follows them up to
    // the next break is no line, and a break among them leaves the next line whole.
    lines.clear();
    splitter.Feed("9,8", 10, take);
    splitter.Skip("7");
    splitter.Feed(",6\n5,4", 11, take);
    splitter.Skip("3\r");
    splitter.Feed("\n2,1\n", 12, take);
    splitter.DropLine();
    splitter.Feed("0\n", 13, take);
    splitter.Feed("1", 14, take);
    splitter.DropLine();
    splitter.Feed("2\n3\n", 15, take);
    EXPECT_EQ(lines, (std::vector<std::string>{"2,1", "0", "3"}));
}

PlotModel Fed(std::initializer_list<const char*> lines, std::size_t capacity = 100) {
    PlotModel model(capacity);
    double t = 10;
    for (const char* line : lines) {
        model.Add(ParsePlotLine(line), t++);
    }
    return model;
}

std::vector<std::string> Names(const PlotModel& model) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < model.SeriesCount(); ++i) {
        names.push_back(model.Name(i));
    }
    return names;
}

TEST(PlotModel, NamesSeriesByPlaceHeaderOrLabel) {
    const PlotModel model = Fed({"t,temp", "1 2", "boot done", "3 4 5", "a:1 6", "b=2"});
    EXPECT_EQ(Names(model), (std::vector<std::string>{"t", "temp", "Series 3", "a", "b"}));
    EXPECT_EQ(model.Total(), 4u);
    // A series that was missing in a sample has a missing value there.
    EXPECT_EQ(model.Value(1, 0), 2);
    EXPECT_TRUE(std::isnan(model.Value(2, 0)));
    EXPECT_EQ(model.Value(0, 2), 6);
    EXPECT_EQ(model.Value(3, 2), 1);
    EXPECT_TRUE(std::isnan(model.Value(3, 3)));
    EXPECT_EQ(model.Value(4, 3), 2);
}

TEST(PlotModel, AHeaderAfterDataIsAMessageUnlessItRepeatsTheFirst) {
    const struct {
        std::initializer_list<const char*> Lines;
        std::vector<std::string> Names;
    } cases[] = {
        {{"1 2", "Sensor,ready", "3 4"}, {"Series 1", "Series 2"}},
        {{"t,temp", "1 2", "ok;done", "3 4"}, {"t", "temp"}},
        {{"t,temp", "1 2", "t,temp", "3 4"}, {"t", "temp"}},       // the device restarted
        {{"old,names", "x;y", "1 2", "3 4"}, {"x", "y"}},          // before data, the last one
        {{"a:1", "t,temp", "1 2"}, {"a", "Series 1", "Series 2"}}, // a labelled sample is data too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.Lines.begin());
        EXPECT_EQ(Names(Fed(c.Lines)), c.Names);
    }
}

// Valid UTF-8 holding no control character.
bool Text(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80                ? 1
                              : c >= 0xc2 && c < 0xe0 ? 2
                              : c >= 0xe0 && c < 0xf0 ? 3
                              : c >= 0xf0 && c < 0xf5 ? 4
                                                      : 0;
        if (n == 0 || i + n > s.size() || c < 0x20 || c == 0x7f) {
            return false;
        }
        char32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xc0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (b & 0x3f);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000) || (cp >= 0x80 && cp < 0xa0)) {
            return false;
        }
        i += n;
    }
    return true;
}

TEST(PlotModel, BinaryNoiseNamesNoSeriesWithBytesThatAreNotText) {
    std::mt19937 random(11);
    // Noise rich in what names and labels are made of, before any sample and after.
    const std::string alphabet = "abz_:=>,;\t 0123456789.\r\n\x80\xbf\xc2\xc3\xe2\xed\xf0\xff\x01\x7f";
    for (int round = 0; round < 50; ++round) {
        PlotModel model;
        PlotLineSplitter lines;
        std::string noise(20000, ' ');
        for (char& c : noise) {
            c = random() % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        }
        lines.Feed(noise, 0, [&](std::string_view line, double) { model.Add(ParsePlotLine(line), 0); });
        for (const std::string& name : Names(model)) {
            ASSERT_TRUE(Text(name)) << testing::PrintToString(name);
        }
    }
}

TEST(PlotModel, SixteenSeriesAtMost) {
    std::string wide;
    for (int i = 0; i < 20; ++i) {
        wide += std::to_string(i) + " ";
    }
    PlotModel model;
    model.Add(ParsePlotLine(wide, {false, 100}), 0);
    model.Add(ParsePlotLine("x:1"), 1);
    EXPECT_EQ(model.SeriesCount(), 16u);
    EXPECT_EQ(model.Ignored(), 5u);
}

TEST(PlotModel, RingKeepsTheNewestAndCapacityCanChange) {
    PlotModel model(100);
    for (int i = 0; i < 250; ++i) {
        model.Add(ParsePlotLine(std::to_string(i)), i);
    }
    EXPECT_EQ(model.Count(), 100u);
    EXPECT_EQ(model.First(), 150u);
    // Bounded by the ring (100 rounded up to whole blocks), times and one series.
    EXPECT_LE(model.MemoryBytes(), 2 * (128 + 2 * 2) * sizeof(double));
    EXPECT_EQ(model.Value(0, 150), 150);
    EXPECT_EQ(model.Value(0, 249), 249);
    EXPECT_EQ(model.FirstAtOrAfter(200.5), 201u);
    model.SetCapacity(30);
    EXPECT_EQ(model.First(), 220u);
    EXPECT_EQ(model.Value(0, 220), 220);
    model.Add(ParsePlotLine("250"), 250);
    EXPECT_EQ(model.First(), 221u);
    EXPECT_EQ(model.Value(0, 250), 250);
    model.SetCapacity(1000);
    EXPECT_EQ(model.Count(), 30u);
    model.Clear();
    EXPECT_EQ(model.Count(), 0u);
    EXPECT_EQ(model.SeriesCount(), 0u);
}

// The reduction of a series to pixel columns, the slow way.
std::vector<PlotColumn> Brute(const PlotModel& model, std::size_t series,
                              const std::vector<std::uint64_t>& bounds) {
    std::vector<PlotColumn> columns;
    for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
        std::vector<double> finite;
        bool any = false; // a value or a gap: a column where the series says nothing is no column
        for (std::uint64_t s = std::max(bounds[c], model.First()); s < bounds[c + 1]; ++s) {
            const double v = model.Value(series, s);
            any = any || !PlotModel::IsAbsent(v);
            if (std::isfinite(v)) {
                finite.push_back(v);
            }
        }
        if (!any) {
            continue;
        }
        PlotColumn column;
        column.X = static_cast<int>(c);
        column.Gap = finite.empty();
        if (!finite.empty()) {
            column.First = finite.front();
            column.Last = finite.back();
            column.Min = *std::min_element(finite.begin(), finite.end());
            column.Max = *std::max_element(finite.begin(), finite.end());
        }
        columns.push_back(column);
    }
    return columns;
}

TEST(PlotModel, DecimationMatchesEverySampleAtAnyZoom) {
    std::mt19937 random(3);
    // A ring that has wrapped mid-block, a series that begins late, missing
    // values, and values no chart can draw.
    PlotModel model(1000);
    for (int i = 0; i < 2777; ++i) {
        std::string line = std::to_string(static_cast<int>(random() % 2001) - 1000);
        if (i > 1900 && i % 7 != 0) {
            line += i % 5 ? " late:" + std::to_string(random() % 100) : " late:inf";
        }
        if (i % 400 > 300) {
            line = "lone:" + std::to_string(i); // the others say nothing here
        }
        model.Add(ParsePlotLine(i % 13 == 0 ? "nan" : line), i * 0.5);
    }
    model.SetCapacity(900); // kept from mid-block
    model.Add(ParsePlotLine("0 late:1"), 2777 * 0.5);
    for (const int width : {1, 7, 300, 5000}) {
        for (const auto& [axis, x0, x1] :
             {std::tuple{PlotAxis::Samples, 0.0, 3000.0}, std::tuple{PlotAxis::Samples, 2500.0, 2600.0},
              std::tuple{PlotAxis::Seconds, 1000.0, 1389.0}}) {
            const auto bounds = model.ColumnBounds(axis, x0, x1, width);
            for (std::size_t series = 0; series < model.SeriesCount(); ++series) {
                SCOPED_TRACE(testing::Message() << width << " " << x0 << " series " << series);
                const auto fast = model.Decimate(series, bounds);
                const auto slow = Brute(model, series, bounds);
                ASSERT_EQ(fast.size(), slow.size());
                for (std::size_t c = 0; c < fast.size(); ++c) {
                    ASSERT_EQ(fast[c].X, slow[c].X);
                    ASSERT_EQ(fast[c].Gap, slow[c].Gap);
                    if (!fast[c].Gap) {
                        ASSERT_EQ(fast[c].First, slow[c].First);
                        ASSERT_EQ(fast[c].Last, slow[c].Last);
                        ASSERT_EQ(fast[c].Min, slow[c].Min);
                        ASSERT_EQ(fast[c].Max, slow[c].Max);
                    }
                }
            }
        }
    }
}

TEST(PlotModel, TimesNeverGoBack) {
    PlotModel model;
    const double fed[] = {5, 7, 6, 7.5, std::numeric_limits<double>::quiet_NaN(), 8};
    for (const double t : fed) {
        model.Add(ParsePlotLine("1"), t);
    }
    std::vector<double> times;
    for (std::uint64_t s = 0; s < model.Total(); ++s) {
        times.push_back(model.Time(s));
    }
    EXPECT_EQ(times, (std::vector<double>{5, 7, 7, 7.5, 7.5, 8}));
    EXPECT_EQ(model.FirstAtOrAfter(7), 1u);
}

TEST(PlotModel, ASeriesGoesOnFromItsOwnLastValueAcrossOtherSeriesLines) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        lines.push_back(i % 2 ? ">hum:40" : ">temp:21.5");
        if (i % 50 == 7) {
            lines.push_back("1 2"); // placed values between
        }
    }
    lines[100] = "temp:nan"; // a gap the device meant
    lines.push_back("3 4");
    lines.push_back("vbat:3.7"); // the placed series go on across it too
    lines.push_back("5 6");
    PlotModel model;
    double t = 0;
    for (const std::string& line : lines) {
        model.Add(ParsePlotLine(line), t++);
    }
    ASSERT_EQ(Names(model), (std::vector<std::string>{"temp", "hum", "Series 1", "Series 2", "vbat"}));
    // One sample a column: columns only where a series has a value or a gap.
    const auto bounds = model.ColumnBounds(PlotAxis::Samples, 0, static_cast<double>(model.Total()),
                                           static_cast<int>(model.Total()));
    for (std::size_t series = 0; series < 4; ++series) {
        SCOPED_TRACE(model.Name(series));
        int gaps = 0, values = 0;
        for (const PlotColumn& c : model.Decimate(series, bounds)) {
            (c.Gap ? gaps : values) += 1;
        }
        EXPECT_EQ(gaps, series == 0 ? 1 : 0);
        EXPECT_EQ(values, series == 0 ? 149 : series == 1 ? 150 : 8);
    }
    // In the table the two stay apart.
    EXPECT_TRUE(std::isnan(model.Value(0, 1)));
    EXPECT_FALSE(PlotModel::IsAbsent(model.Value(0, 100)));
    EXPECT_TRUE(PlotModel::IsAbsent(model.Value(0, 1)));
}

TEST(PlotModel, CsvIsWhatWasFed) {
    PlotModel model;
    model.Add(ParsePlotLine("a,\"b\""), 0); // not a header: a quote is no name
    model.Add(ParsePlotLine("x,y z"), 0);   // nor is this
    model.Add(ParsePlotLine("t,temp"), 0);
    model.Add(ParsePlotLine("0.1 21.5"), 5.25);
    model.Add(ParsePlotLine("2 -1e-7 q:inf"), 6);
    model.Add(ParsePlotLine("3"), 7.5);
    model.Add(ParsePlotLine(";-0.5;>q:1e300"), 8);
    std::ostringstream csv;
    model.WriteCsv(csv);
    EXPECT_EQ(csv.str(), "sample,time,t,temp,q\r\n"
                         "0,0.000,0.1,21.5,\r\n"
                         "1,0.750,2,-1e-07,inf\r\n"
                         "2,2.250,3,,\r\n"
                         "3,2.750,,-0.5,1e+300\r\n");
}

std::string Csv(const PlotModel& model) {
    std::ostringstream csv;
    model.WriteCsv(csv);
    return csv.str();
}

// Each sample as "name=value" of the series it holds a value of.
std::string Samples(const PlotModel& model) {
    std::string out;
    for (std::uint64_t sample = model.First(); sample < model.Total(); ++sample) {
        for (std::size_t s = 0; s < model.SeriesCount(); ++s) {
            if (!std::isnan(model.Value(s, sample))) {
                out += (out.empty() ? "" : ", ") + model.Name(s) + "=" +
                       std::to_string(int(model.Value(s, sample)));
            }
        }
    }
    return out;
}

// Chunks from two ports taking turns, lines cut anywhere: each port's lines
// are whole, read with its own header, into series of their own.
TEST(PlotFeed, PortsTakingTurnsNeverJoinEachOthersLines) {
    const struct {
        const char* Port;
        const char* Chunk;
    } chunks[] = {
        {"ttyUSB0", "t,te"},  {"ttyACM0", "temp:3"}, {"ttyUSB0", "mp\n1 2"},  {"ttyACM0", "7\n5"},
        {"ttyUSB0", "1.5\n"}, {"ttyACM0", "\r"},     {"ttyUSB0", "2 22\r\n"}, {"ttyACM0", "\n"},
    };
    PlotModel model;
    PlotFeed feed;
    double at = 0;
    for (const auto& c : chunks) {
        feed.Feed(model, c.Port, c.Chunk, at++, {});
    }
    EXPECT_EQ(Csv(model), "sample,time,ttyACM0:temp,ttyUSB0:t,ttyUSB0:temp,ttyACM0:Series 1\r\n"
                          "0,0.000,37,,,\r\n"
                          "1,1.000,,1,21.5,\r\n"
                          "2,2.000,,,,5\r\n"
                          "3,5.000,,2,22,\r\n");
    // One port's short row leaves the other's placed series as they were, not broken.
    EXPECT_TRUE(PlotModel::IsAbsent(model.Value(2, 2)));
    EXPECT_EQ(model.Source(0), "ttyACM0");
    EXPECT_EQ(model.Source(1), "ttyUSB0");
}

TEST(PlotFeed, NamesSayThePortOnceASecondPortGivesASample) {
    PlotModel model;
    PlotFeed feed;
    const auto from = [&](const char* port, const char* chunk) { feed.Feed(model, port, chunk, 0, {}); };
    from("ttyUSB0", "1 2\ntemp:3\n");
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Series 1", "Series 2", "temp"}));
    from("ttyACM0", "boot ok\nx;y\n"); // a message and a header are no samples
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Series 1", "Series 2", "temp"}));
    EXPECT_EQ(model.SourcesSampled(), 1u);
    from("ttyACM0", "4\n"); // named by its own header, given before its own first sample
    EXPECT_EQ(Names(model), (std::vector<std::string>{"ttyUSB0:Series 1", "ttyUSB0:Series 2", "ttyUSB0:temp",
                                                      "ttyACM0:x"}));
    from("ttyUSB0", "temp:5\n");
    from("ttyACM0", "temp:6\n");
    EXPECT_EQ(model.SeriesCount(), 5u) << "the same label from two ports is two series";
    EXPECT_EQ(model.Name(4), "ttyACM0:temp");
    EXPECT_EQ(model.Value(2, 3), 5);
    EXPECT_TRUE(PlotModel::IsAbsent(model.Value(2, 4)));

    // Cleared, the ports are forgotten: one port alone names series plainly again.
    model.Clear();
    feed.Clear();
    from("ttyACM0", "4\n");
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Series 1"}));
}

// What is left of a line when the plot closes, clears or misses bytes is not
// read, whichever port it came from.
TEST(PlotFeed, EachPortsPartialLineIsDroppedOrForgotten) {
    const struct {
        const char* Name;
        std::function<void(PlotFeed&)> Between;
        const char* Samples;
    } cases[] = {
        {"nothing", [](PlotFeed&) {}, "a:Series 1=12, a:Series 1=7, b:Series 1=34, b:Series 1=5"},
        {"closed", [](PlotFeed& f) { f.DropLines(); }, "a:Series 1=7, b:Series 1=5"},
        {"cleared", [](PlotFeed& f) { f.Clear(); }, "a:Series 1=2, a:Series 1=7, b:Series 1=4, b:Series 1=5"},
        {"a missed bytes", [](PlotFeed& f) { f.Skip("a", "9"); },
         "a:Series 1=7, b:Series 1=34, b:Series 1=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PlotModel model;
        PlotFeed feed;
        feed.Feed(model, "a", "1", 0, {});
        feed.Feed(model, "b", "3", 0, {});
        c.Between(feed);
        feed.Feed(model, "a", "2\n7\n", 0, {});
        feed.Feed(model, "b", "4\n5\n", 0, {});
        EXPECT_EQ(Samples(model), c.Samples);
    }
}

} // namespace
} // namespace lintrel::terminal
