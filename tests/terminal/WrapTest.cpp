// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Wrap.h"
#include "terminal/log/RowIndex.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace lintrel::test {
namespace {

using namespace terminal;

// Checks how a line of text is cut into rows and how rows are counted over many lines. These
// widths make a byte one unit wide, with a tab stop at every fourth unit, so expected rows and
// positions can be counted off the text by hand. WrapRows gives the offsets where rows begin, and
// RowPositions gives the places of the boundaries between bytes, which BoundaryAt searches for a
// point. RowIndex keeps row counts by line and is compared with a plain vector that receives the
// same edits.
GlyphWidths Unit() {
    GlyphWidths widths;
    widths.Advance.fill(1);
    widths.TabStop = 4;
    return widths;
}

TEST(Wrap, RowsBreakAfterSpacesOrInsideLongWords) {
    struct Case {
        const char* name;
        std::string text;
        float width;
        // Byte offsets where rows begin. The first is 0 even for empty text, which still takes up
        // one row.
        std::vector<std::uint32_t> rows;
    };
    // In "abc def ghi" five units would reach into "def", so the row ends after the space and the
    // next begins at 4. In "a\tb" the tab fills up to 4, which leaves b no room at width 4 but
    // just enough at 5.
    const Case cases[] = {
        {"empty", "", 5, {0}},
        {"fits", "abcde", 5, {0}},
        {"after the last space that fits", "abc def ghi", 5, {0, 4, 8}},
        {"a word longer than a row", "abcdefghij", 4, {0, 4, 8}},
        {"spaces hang past the edge", "ab    cd", 3, {0, 6}},
        {"long word after a short one", "a bcdefgh", 3, {0, 2, 5, 8}},
        {"a tab moves to the next stop", "a\tb", 4, {0, 2}},
        {"tab within the row", "a\tb", 5, {0}},
        {"at least one byte per row", "abc", 0.5f, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapRows(c.text, Unit(), c.width), c.rows);
    }
}

TEST(Wrap, DrawnRunsAreOneUnitAndNoPlaceToBreak) {
    struct Case {
        const char* name;
        std::string text;
        // A run is its first byte, its length in bytes and the width it is drawn with, whatever
        // its bytes would measure.
        std::vector<DrawnRun> runs;
        float width;
        std::vector<std::uint32_t> rows;
    };
    // In the second case the run covers bytes 3 to 6, its space included, and has no width. The
    // row therefore holds "abc" and "de", five units, and breaks inside the word at 9 instead of
    // after the space.
    const Case cases[] = {
        {"a hidden sequence takes no room", "ab [31mcd", {{2, 5, 0}}, 4, {0}},
        {"its space is no place to break", "abc [0mdef", {{3, 4, 0}}, 5, {0, 9}},
        {"a wide drawn run moves to the next row whole", "a xx b", {{2, 2, 3}}, 4, {0, 2, 5}},
        {"never broken inside", "abcdef", {{1, 4, 1}}, 2, {0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapRows(c.text, Unit(), c.width, c.runs), c.rows);
    }
    const std::vector<DrawnRun> hidden{{1, 3, 0}};
    // Five bytes have six boundaries. The hidden run adds nothing, so those inside it and at its
    // end stay at 1.
    EXPECT_EQ(RowPositions("a[1mb", Unit(), hidden), (std::vector<float>{0, 1, 1, 1, 1, 2}));
    const std::vector<DrawnRun> drawn{{1, 2, 4}};
    // A boundary inside a drawn run takes the position of the run's far end, here 1 + 4 = 5.
    EXPECT_EQ(RowPositions("a  b", Unit(), drawn), (std::vector<float>{0, 1, 5, 5, 6}));
}

TEST(Wrap, AbsurdAdvancesStillWrapSanely) {
    GlyphWidths widths = Unit();
    // At this size neighbouring float values lie much further apart than a tab stop, so adding a
    // few units changes nothing.
    widths.Advance['a'] = 1e12f; // a broken font
    widths.Advance['b'] = 1e38f;
    // Each byte too wide for a row gets one of its own; tabs after them stay defined.
    EXPECT_EQ(WrapRows("a\ta\tb\tb", widths, 10), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    const auto positions = RowPositions("a\tb\t", widths);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

TEST(Wrap, BoundariesAndTheirPositions) {
    const auto positions = RowPositions("a\tbc", Unit());
    // The tab begins at 1 and ends at the stop at 4. Halfway between is 2.5, so 2.4 goes back to
    // boundary 1 and 2.6 on to 2; points outside the row go to its nearer end.
    EXPECT_EQ(positions, (std::vector<float>{0, 1, 4, 5, 6}));
    EXPECT_EQ(BoundaryAt(positions, -5), 0u);
    EXPECT_EQ(BoundaryAt(positions, 0.4f), 0u);
    EXPECT_EQ(BoundaryAt(positions, 0.6f), 1u);
    EXPECT_EQ(BoundaryAt(positions, 2.4f), 1u);
    EXPECT_EQ(BoundaryAt(positions, 2.6f), 2u);
    EXPECT_EQ(BoundaryAt(positions, 99), 4u);
}

// The rows index keeps sums per block of lines; checked against plain running
// sums through growth, shrinking, edits in old blocks and lines of no rows.
TEST(RowIndex, AgreesWithRunningSumsThroughEdits) {
    std::mt19937 random(7);
    RowIndex index(1, 1);
    // The plain copy of the index, which also starts as one line of one row.
    std::vector<std::uint32_t> rows{1};
    for (int step = 0; step < 3000; ++step) {
        const int what = static_cast<int>(random() % 10);
        if (what == 0) {
            const std::size_t lines = random() % 400;
            index.Resize(lines);
            // Lines added by growth have no rows until they are set.
            rows.resize(lines, 0);
        } else if (!rows.empty()) {
            const std::size_t line = random() % rows.size();
            const auto value = static_cast<std::uint32_t>(random() % 4);
            index.Set(line, value);
            rows[line] = value;
        }
        ASSERT_EQ(index.Lines(), rows.size());
        std::uint64_t before = 0;
        // Includes the place after the last line, where the sum is the total. Random strides keep
        // the repeated summing short.
        for (std::size_t line = 0; line <= rows.size(); line += 1 + random() % 30) {
            before = 0;
            for (std::size_t i = 0; i < line; ++i) {
                before += rows[i];
            }
            ASSERT_EQ(index.RowsBefore(line), before) << "step " << step << " line " << line;
        }
        if (rows.empty()) {
            continue;
        }
        std::uint64_t total = 0;
        for (const auto r : rows) {
            total += r;
        }
        // Reaches past the last row on purpose; such a row belongs to the last line.
        const std::uint64_t row = random() % (total + 3);
        // The last line whose rows begin at or before `row`.
        std::size_t expected = 0;
        // With rows {1, 0, 2} the lines start at 0, 1 and 1, so row 1 belongs to the third line: a
        // line without rows gives way to the one after it.
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (start <= row) {
                expected = i;
            }
            start += rows[i];
        }
        ASSERT_EQ(index.LineAtRow(row), expected) << "step " << step << " row " << row;
    }
}

} // namespace
} // namespace lintrel::test
