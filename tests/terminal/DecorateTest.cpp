// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Decorate.h"
#include "terminal/log/Render.h"
#include "terminal/text/CodePage1252.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lintrel::terminal {
namespace {

std::string Utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        AppendUtf8(out, c);
    }
    return out;
}

// One unit of what is shown. Text may hold several bytes, since a drawn span such as "<FF>" counts
// as a single glyph. Equality covers the style too, so two feeds that show the same text in
// different colours do not compare equal.
struct Glyph {
    std::string Text;
    TextStyle Style;
    bool operator==(const Glyph&) const = default;
};

// The log fed chunk by chunk, as the view keeps it: its text and its spans.
struct Fed {
    std::string Text;
    SpanList Spans;

    // What the view draws: each glyph with its style.
    std::vector<Glyph> Shown() const {
        std::vector<Glyph> glyphs;
        std::size_t s = 0;
        for (std::uint64_t i = 0; i < Text.size();) {
            // Passes the spans that end at or before i: one with Start 3 and Length 2 is done with
            // at i = 5. s never goes back, so this relies on the spans being in order of their
            // start and not overlapping.
            while (s < Spans.Size() && Spans[s].Start + Spans[s].Length <= i) {
                ++s;
            }
            // The loop above leaves a span that ends after i, so a start at or before i means that
            // i lies inside it. Otherwise the byte comes before the next span, or after the last
            // one, and gets the default style.
            if (s < Spans.Size() && Spans[s].Start <= i) {
                const SpanRef span = Spans[s];
                // A drawn span puts one glyph in place of all its bytes, so i jumps to its end:
                // the text behind "<E2>" is not shown as well.
                if (span.What == ViewSpan::Kind::Drawn) {
                    glyphs.push_back({Utf8(span.Text), span.Style});
                    i = span.Start + span.Length;
                    continue;
                }
                // Hidden bytes stay in Text and keep their offsets; they only yield no glyph.
                if (span.What == ViewSpan::Kind::Hidden) {
                    i = span.Start + span.Length;
                    continue;
                }
                // The remaining kind only styles the text, so its bytes are shown one by one, and
                // i moves by one below.
                glyphs.push_back({std::string(1, Text[i]), span.Style});
            } else {
                glyphs.push_back({std::string(1, Text[i]), {}});
            }
            ++i;
        }
        return glyphs;
    }
    std::string ShownText() const {
        std::string text;
        for (const Glyph& g : Shown()) {
            text += g.Text;
        }
        return text;
    }
};

// Runs the chunks through the view and the renderer side by side. state and afterCr live outside
// the loop because a sequence, a character or a CR LF pair may begin in one chunk and end in the
// next; making them anew for each chunk would break the split feeds.
Fed Feed(const std::vector<std::string>& chunks, const ViewOptions& options, bool hexInPlace = false) {
    Fed fed;
    ViewState state;
    bool afterCr = false;
    for (const std::string& chunk : chunks) {
        const ViewOfChunk view = ViewChunk(chunk, hexInPlace, afterCr, options, state);
        const std::string text = RenderBytes(chunk, hexInPlace, afterCr);
        // Spans count from the start of their own chunk's rendered text, not from the start of the
        // log, so this is the length they must fit.
        for (const ViewSpan& span : view.Spans) {
            EXPECT_LE(span.Start + span.Length, text.size()) << "a span past its chunk's text";
        }
        // The size before the chunk's text is added is the offset that turns chunk positions into
        // log positions. Adding the text first would shift each span by the length of its chunk.
        fed.Spans.Append(fed.Text.size(), view);
        fed.Text += text;
    }
    return fed;
}

// The flags are given by position: escape sequences, UTF-8, visible control characters.
constexpr ViewOptions kAnsi{true, false, false};
constexpr ViewOptions kUtf8{false, true, false};
constexpr ViewOptions kControls{false, false, true};
constexpr ViewOptions kAll{true, true, true};

// Shown is the expected text only. Styles are not listed here; the test compares them between the
// ways of feeding the same bytes.
struct Case {
    const char* Name;
    std::string Bytes;
    ViewOptions Options;
    std::string Shown;
};

// Every case fed whole, cut at every place into two chunks, and one byte per
// chunk: the view shows the same glyphs in the same styles each time.
TEST(Decorate, ShowsTheSameHoweverTheBytesAreChunked) {
    using namespace std::string_literals;
    // An ESC that is not taken as part of a sequence shows as a space, hence " [12\r\nX", where
    // the lone CR also becomes a full break. Some literals are cut in two because a hex escape
    // takes in every hex digit that follows: "\x1b" and "7a" must not be joined.
    const Case cases[] = {
        {"coloured log line", "\x1b[0;32mI (312) wifi: ok\x1b[0m\r\n", kAnsi, "I (312) wifi: ok\r\n"},
        {"erase line", "a\x1b[2Kb", kAnsi, "ab"},
        {"cursor moves and private modes", "\x1b[?25l\x1b[10;5Hx\x1b[3A", kAnsi, "x"},
        {"OSC ended by BEL", "\x1b]0;title\ax", kAnsi, "x"},
        {"OSC ended by ST", "\x1b]8;;http://a\x1b\\link", kAnsi, "link"},
        {"two-byte and charset sequences",
         "\x1b"
         "7a\x1b(Bb\x1b"
         "8",
         kAnsi, "ab"},
        {"a break inside a CSI shows it", "\x1b[12\rX", kAnsi, " [12\r\nX"},
        {"ESC ESC: the first one is shown", "\x1b\x1b[mA", kAnsi, " A"},
        {"a runaway CSI is text", "\x1b[" + std::string(80, '1') + "m", kAnsi,
         " [" + std::string(80, '1') + "m"},
        {"switch off: litter as before", "\x1b[0m", {}, " [0m"},
        {"UTF-8 degrees",
         "23.5 \xc2\xb0"
         "C",
         kUtf8,
         "23.5 \xc2\xb0"
         "C"},
        {"UTF-8 euro and a 4-byte character", "\xe2\x82\xac\xf0\x9f\x98\x80", kUtf8,
         "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"invalid bytes in hex", "a\xff\x80z", kUtf8, "a<FF><80>z"},
        {"truncated character", "\xe2\x82x", kUtf8, "<E2><82>x"},
        {"overlong and surrogate forms", "\xe0\x80\xaf\xed\xa0\x80", kUtf8, "<E0><80><AF><ED><A0><80>"},
        {"8-bit: spaces as before", "\xc2\xb0", {}, "  "},
        {"controls visible", "a\x02\tb\x7f", kControls, "a<02><09>b\x7f"},
        {"all on", "\x1b[31m\xc2\xb5s\x1b[m\x01\xc2\x1b[m", kAll, "\xc2\xb5s<01><C2>"},
        {"ESC inside a character breaks it", "\xc2\x1b[1mx", kAll, "<C2>x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The uncut feed is the reference: its text is checked against the table, and the other
        // feeds are then checked against its glyphs, styles included.
        const Fed whole = Feed({c.Bytes}, c.Options);
        EXPECT_EQ(whole.ShownText(), c.Shown);
        // Running from 1 to size - 1 keeps both pieces non-empty.
        for (std::size_t cut = 1; cut < c.Bytes.size(); ++cut) {
            const Fed split = Feed({c.Bytes.substr(0, cut), c.Bytes.substr(cut)}, c.Options);
            EXPECT_EQ(split.Shown(), whole.Shown()) << "cut at " << cut;
        }
        std::vector<std::string> bytes;
        for (const char b : c.Bytes) {
            bytes.emplace_back(1, b);
        }
        EXPECT_EQ(Feed(bytes, c.Options).Shown(), whole.Shown()) << "one byte per chunk";
    }
}

// With hex in place, ESC is rendered as the two digits "1B", so hiding a sequence must cover one
// more character than its bytes. The last case is broken by a CR and therefore keeps its digits in
// view.
TEST(Decorate, HexInPlaceSequencesHideTheirDigitsToo) {
    EXPECT_EQ(Feed({"\x1b[31mR"}, kAnsi, true).ShownText(), "R");
    // The sequence ends in the second chunk, when its opening "1B[" is already in the text; that
    // part must not show either.
    EXPECT_EQ(Feed({"\x1b[", "31mR"}, kAnsi, true).ShownText(), "R");
    EXPECT_EQ(Feed({"\xc2\xb0"}, kUtf8, true).ShownText(), "\xc2\xb0");
    EXPECT_EQ(Feed({"\x1b[1\r"}, kAnsi, true).ShownText(), "1B[1\r\n");
}

// The "r" opens the second chunk with no sequence before it, so its style can only come from the
// state kept between chunks.
TEST(Decorate, ColoursFollowTheTextAcrossChunksAndResets) {
    const Fed fed = Feed({"\x1b[1;31mR", "r\x1b[0mN"}, kAnsi);
    const std::vector<Glyph> glyphs = fed.Shown();
    ASSERT_EQ(glyphs.size(), 3u);
    TextStyle red;
    red.Foreground = PaletteColour(1);
    red.Flags = TextStyle::Bold;
    EXPECT_EQ(glyphs[0].Style, red);
    EXPECT_EQ(glyphs[1].Style, red);
    EXPECT_EQ(glyphs[2].Style, TextStyle{});
}

// Each case starts from the style From, because a parameter may also take something away: "" and
// "0" reset everything, while "22" ends bold alone.
TEST(Decorate, SgrParameters) {
    struct SgrCase {
        const char* Parameters;
        TextStyle From;
        TextStyle Expected;
    };
    TextStyle bold;
    bold.Flags = TextStyle::Bold;
    const auto fg = [](Colour c) {
        TextStyle s;
        s.Foreground = c;
        return s;
    };
    TextStyle onBlue;
    onBlue.Background = PaletteColour(4);
    TextStyle underlinedBold;
    underlinedBold.Flags = TextStyle::Bold | TextStyle::Underline;
    // 30 to 37 select palette colours 0 to 7 and 90 to 97 select 8 to 15, so "91" is colour 9. The
    // colon form of a direct colour has an extra field, empty here, before the three components.
    const SgrCase cases[] = {
        {"", bold, {}},
        {"0", bold, {}},
        {"1;4", {}, underlinedBold},
        {"22", bold, {}},
        {"31", {}, fg(PaletteColour(1))},
        {"91", {}, fg(PaletteColour(9))},
        {"38;5;208", {}, fg(PaletteColour(208))},
        {"38;2;1;2;3", {}, fg(Rgb(1, 2, 3))},
        {"38:2::1:2:3", {}, fg(Rgb(1, 2, 3))},
        {"38:5:232", {}, fg(Rgb(8, 8, 8))},
        {"44", {}, onBlue},
        {"31;39", {}, {}},
        {"5;8;53", {}, {}}, // blink, conceal, overline: not shown
    };
    for (const SgrCase& c : cases) {
        // ApplySgr changes the style it is given, so it works on a copy.
        TextStyle style = c.From;
        ApplySgr(c.Parameters, style);
        EXPECT_EQ(style, c.Expected) << c.Parameters;
    }
    // The two ends of the 6x6x6 colour cube: an index is 16 + 36r + 6g + b, and 5 in all three
    // gives 231.
    EXPECT_EQ(PaletteColour(16), Rgb(0, 0, 0));
    EXPECT_EQ(PaletteColour(231), Rgb(255, 255, 255));
}

TEST(Decorate, ColoursAreMadeReadableOnTheBackground) {
    const Colour white = Rgb(255, 255, 255), black = Rgb(0, 0, 0);
    EXPECT_EQ(Readable(black, white), black);
    EXPECT_EQ(Readable(PaletteColour(1), white), PaletteColour(1));
    for (const Colour light : {PaletteColour(7), PaletteColour(11), PaletteColour(15), PaletteColour(2)}) {
        const Colour c = Readable(light, white);
        // Shifting binds tighter than masking, so this compares the middle byte of the two
        // colours. The + 1 turns "less than" into "at most".
        EXPECT_LT((c >> 8 & 255), (light >> 8 & 255) + 1) << std::hex << light; // darker
        EXPECT_NE(c, white);
    }
    EXPECT_NE(Readable(PaletteColour(4), black), PaletteColour(4)); // dark blue on black is lightened
}

// Edited takes the position, the length removed and the length inserted. Each call is paired with
// the same change to Text, or the spans would point at the wrong characters.
TEST(Decorate, EditsMoveOrDropSpans) {
    Fed fed = Feed({"ab\x1b[31mcd\x1b[0mef"}, kAnsi); // text "ab [31mcd [0mef"
    ASSERT_EQ(fed.ShownText(), "abcdef");
    fed.Spans.Edited(0, 0, 3); // typed at the start: everything moves
    fed.Text.insert(0, "xyz");
    EXPECT_EQ(fed.ShownText(), "xyzabcdef");
    // After "xyz" the text is "xyzab [31mcd [0mef", and the first sequence covers 5 to 9. Removing
    // 4 and 5 takes the "b" and the sequence's first character, so its span is dropped and "[31m"
    // comes into view, while the second sequence stays hidden.
    fed.Spans.Edited(4, 2, 0); // a removal across the first sequence: it shows no more
    fed.Text.erase(4, 2);
    EXPECT_EQ(fed.ShownText(), "xyza[31mcdef");
}

} // namespace
} // namespace lintrel::terminal
