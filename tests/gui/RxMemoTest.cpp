// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/RxMemo.h"
#include "terminal/window/ByteText.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <random>

namespace lintrel::test {
namespace {

using terminal::TRxMemo;

// Drives a real TRxMemo with synthetic keys, mouse events, clipboard text, resizes and scroll bar
// moves, and checks the bytes, selection, caret and shown range it reports. MemoRig sets the font,
// size and focus before a test acts, so tests built on it start from one geometry; the last test
// makes its own memos because it varies font and size. A test appends bytes, calls FlushFrame
// where the layout must have caught up, then acts. Positions are byte offsets into the store, so a
// CR LF counts as two.
struct MemoRig {
    MemoRig() {
        // A size in pixels, not points, keeps the row height independent of the screen's
        // resolution.
        memo.setFont([] {
            QFont f("Calibri");
            f.setPixelSize(14);
            return f;
        }());
        memo.resize(518, 321);
        memo.show();
        memo.activateWindow();
        memo.setFocus();
        // EXPECT and not ASSERT: a fatal assertion returns from its function, which a constructor
        // does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&memo));
    }
    std::string Bytes() const { return memo.Bytes(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&memo, key, modifiers);
    }
    // The row counts from the top of the viewport, not of the log, so after scrolling row 0 is
    // whatever is shown first. The 4 pixels put the point inside the row and not on its edge.
    QPoint RowPoint(int row, int x = 6) const {
        return QPoint(x, row * QFontMetrics(memo.font()).lineSpacing() + 4);
    }

    TRxMemo memo;
};

TEST(RxMemo, TypingSelectionAndCopyGiveTheRightBytes) {
    MemoRig rig;
    rig.memo.Append("hello world\r\nsecond line\r\n");
    // The caret must go to byte 0 first, or the typed letters would not land in front of "hello".
    rig.Key(Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(&rig.memo, "ab");
    rig.Key(Qt::Key_Space);
    EXPECT_EQ(rig.Bytes(), "ab hello world\r\nsecond line\r\n");

    // The caret stands at byte 3, after "ab ", so the selection runs to byte 14 and stops before
    // the CR LF.
    rig.Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(rig.memo.SelectedBytes(), "hello world");
    rig.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello world");

    rig.Key(Qt::Key_Right); // collapses to the selection's end
    rig.Key(Qt::Key_Right); // over the CR LF as one
    // The caret is now at byte 16, past the break at 14 and 15. Had the last step passed the CR
    // alone, this selection would hold the LF and not "s".
    rig.Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(rig.memo.SelectedBytes(), "s");
    // Collapses to the selection's start, byte 16, which puts the break directly behind the caret
    // for Backspace.
    rig.Key(Qt::Key_Left);
    rig.Key(Qt::Key_Backspace); // the line break goes as a whole
    EXPECT_EQ(rig.Bytes(), "ab hello worldsecond line\r\n");
    rig.Key(Qt::Key_Return);
    EXPECT_EQ(rig.Bytes(), "ab hello world\r\nsecond line\r\n");
    rig.Key(Qt::Key_Delete);
    EXPECT_EQ(rig.Bytes(), "ab hello world\r\necond line\r\n");

    // 8-bit text: typed characters become their bytes.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier,
                    QString::fromUtf8("\xC3\xA9\xE2\x82\xAC")); // e-acute, euro
    // The event has key code 0 and two characters of text, so the memo can only go by the text.
    // The expected bytes are E9 for the e-acute and 80 for the euro. The literal below is split
    // because a hex escape takes in every hex digit after it, and "ec" of "econd" would join \x80.
    QApplication::sendEvent(&rig.memo, &typed);
    EXPECT_EQ(rig.Bytes(), "ab hello world\r\n\xE9\x80"
                           "econd line\r\n");

    // One bare LF and one CR LF: both must arrive in the log as CR LF.
    QGuiApplication::clipboard()->setText("x\ny\r\nz");
    rig.Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(rig.Bytes(), "ab hello world\r\n\xE9\x80x\r\ny\r\nz"
                           "econd line\r\n");

    rig.Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(rig.memo.SelectedBytes(), rig.Bytes());
    rig.Key(Qt::Key_C, Qt::ControlModifier);
    // The clipboard holds the breaks as bare LF, so they are widened again before the comparison.
    // The QString copy is there because replace() changes its object in place.
    EXPECT_EQ(terminal::TextToBytes(QString(QGuiApplication::clipboard()->text()).replace("\n", "\r\n")),
              rig.Bytes());
}

TEST(RxMemo, MouseSelectsWhatItCovers) {
    MemoRig rig;
    rig.memo.Append("first line here\r\nsecond line here\r\nthird\r\n");
    rig.memo.FlushFrame();
    QTest::mousePress(rig.memo.viewport(), Qt::LeftButton, {}, rig.RowPoint(0, 4));
    EXPECT_EQ(rig.memo.CaretPosition(), 0u);
    // Built by hand to carry what a drag carries: no button changed by this event, but the left
    // one held down. At x 400 the point is past the text of the second row, so the selection ends
    // at that line's end, without its break.
    QMouseEvent move(QEvent::MouseMove, QPointF(rig.RowPoint(1, 400)),
                     rig.memo.viewport()->mapToGlobal(QPointF(rig.RowPoint(1, 400))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.memo.viewport(), &move);
    QTest::mouseRelease(rig.memo.viewport(), Qt::LeftButton, {}, rig.RowPoint(1, 400));
    EXPECT_EQ(rig.memo.SelectedBytes(), "first line here\r\nsecond line here");

    QTest::mouseDClick(rig.memo.viewport(), Qt::LeftButton, {}, rig.RowPoint(2, 10));
    EXPECT_EQ(rig.memo.SelectedBytes(), "third");
}

TEST(RxMemo, AResizeRewrapsTheRows) {
    MemoRig rig;
    std::string words;
    // Without a line break in the text, each row end comes from wrapping. Ten words of 6 bytes and
    // fifty of 7 make 410 bytes.
    for (int i = 0; i < 60; ++i) {
        words += "word" + std::to_string(i) + " ";
    }
    rig.memo.Append(words);
    // Measures the first row in bytes: from byte 0, Down lands at the start of the second row,
    // whose offset is the first row's length. FlushFrame comes first so that the rows are those of
    // the current width.
    const auto rowLength = [&] {
        rig.memo.FlushFrame();
        rig.memo.SetSelection(0, 0);
        rig.Key(Qt::Key_Down);
        return rig.memo.CaretPosition();
    };
    const auto wide = rowLength();
    rig.memo.resize(200, 321);
    const auto narrow = rowLength();
    // A caret still at 0 would mean that Down found no second row, and the comparison of widths
    // would prove nothing.
    EXPECT_GT(wide, 0u);
    EXPECT_LT(narrow, wide);
    EXPECT_GT(narrow, 0u);
    EXPECT_EQ(rig.Bytes(), words) << "wrapping never touches the bytes";
}

TEST(RxMemo, FollowsTheEndAndScrollsAwayWhenAsked) {
    MemoRig rig;
    for (int i = 0; i < 2000; ++i) {
        rig.memo.Append("line " + std::to_string(i) + " of the log\r\n");
    }
    rig.memo.FlushFrame();
    EXPECT_TRUE(rig.memo.IsCaretVisible());
    EXPECT_GE(rig.memo.verticalScrollBar()->value(), rig.memo.verticalScrollBar()->maximum() - 1)
        << "at the end: only the empty row after the final break may be below";

    // Moves the view only; the caret stays near the end, which is why it is no longer visible.
    rig.memo.verticalScrollBar()->setValue(0);
    EXPECT_FALSE(rig.memo.IsCaretVisible());
    // The click turns a place on the screen into a byte offset, which ties the bar's value 0 to
    // the log's first byte.
    QTest::mouseClick(rig.memo.viewport(), Qt::LeftButton, {}, rig.RowPoint(0, 4));
    EXPECT_EQ(rig.memo.CaretPosition(), 0u) << "the top row is the log's first";
    rig.Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(rig.memo.IsCaretVisible());
    rig.Key(Qt::Key_PageUp);
    EXPECT_TRUE(rig.memo.IsCaretVisible());
    EXPECT_LT(rig.memo.CaretPosition(), rig.memo.Store().Size());
}

TEST(RxMemo, TextTypedInTheLastScreenfulStaysTogetherWhileLinesArrive) {
    MemoRig rig;
    rig.memo.Append("one\r\ntwo\r\nthree\r\n");
    QTest::mouseClick(rig.memo.viewport(), Qt::LeftButton, {}, rig.RowPoint(1, 4));
    ASSERT_EQ(rig.memo.CaretPosition(), 5u) << "at the start of the second line";
    QTest::keyClicks(&rig.memo, "Z");
    rig.memo.Append("four\r\n"); // the device goes on
    QTest::keyClicks(&rig.memo, "ZZQ");
    rig.memo.Append("five\r\n");
    EXPECT_EQ(rig.Bytes(), "one\r\nZZZQtwo\r\nthree\r\nfour\r\nfive\r\n")
        << "the typing holds the caret where it types";
    QTest::keyClick(&rig.memo, Qt::Key_End, Qt::ControlModifier);
    rig.memo.Append("six\r\n");
    EXPECT_EQ(rig.memo.CaretPosition(), rig.memo.Store().Size()) << "at the end, it follows again";
}

TEST(RxMemo, AViewAtTheEndStaysThereThroughResizes) {
    MemoRig rig;
    for (int i = 0; i < 500; ++i) {
        rig.memo.Append("line " + std::to_string(i) +
                        " of a log long enough to wrap when the box is narrow\r\n");
    }
    rig.memo.FlushFrame();
    // The sizes follow one another on the same memo, so each resize starts from where the last one
    // left the view. They shrink and grow in both directions, and the check comes with no
    // FlushFrame between.
    for (const QSize size : {QSize(200, 321), QSize(200, 120), QSize(700, 400), QSize(90, 90)}) {
        rig.memo.resize(size);
        EXPECT_EQ(rig.memo.verticalScrollBar()->value(), rig.memo.verticalScrollBar()->maximum())
            << size.width() << "x" << size.height();
    }
}

TEST(RxMemo, ATenMegabyteLineScrollsAndPaints) {
    MemoRig rig;
    std::string chunk;
    for (int i = 0; chunk.size() < 2048; ++i) {
        chunk += static_cast<char>('a' + i % 26);
        if (i % 7 == 6) {
            chunk += ' ';
        }
    }
    chunk.resize(2048);
    // The loop stops at the first whole chunk at or past this: 4,883 chunks, or 10,000,384 bytes.
    // Later checks therefore use sent and not total.
    const std::size_t total = 10 * 1000 * 1000;
    std::size_t sent = 0;
    for (int n = 0; sent < total; ++n) {
        rig.memo.Append(chunk);
        sent += chunk.size();
        if (n % 64 == 0) { // as frames come while data arrives
            rig.memo.FlushFrame();
            // repaint() paints at once, where update() would only queue a paint that this loop
            // never gets to.
            rig.memo.viewport()->repaint();
        }
    }
    rig.memo.FlushFrame();
    rig.memo.viewport()->repaint();
    EXPECT_EQ(rig.memo.Store().Size(), sent);
    EXPECT_EQ(rig.memo.Store().LineCount(), 1u);
    EXPECT_TRUE(rig.memo.IsCaretVisible());

    // The middle of the line, by the scroll bar.
    QScrollBar* bar = rig.memo.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    rig.memo.viewport()->repaint();
    QTest::mouseClick(rig.memo.viewport(), Qt::LeftButton, {}, rig.RowPoint(0, 4));
    // The caret's place as a share of the line. The test asks only that half of the scroll range
    // lands within a tenth of the line's middle, not on an exact byte.
    const double where = static_cast<double>(rig.memo.CaretPosition()) / static_cast<double>(sent);
    EXPECT_GT(where, 0.4);
    EXPECT_LT(where, 0.6);
    rig.Key(Qt::Key_Down);
    EXPECT_GT(rig.memo.CaretPosition(), static_cast<std::uint64_t>(where * static_cast<double>(sent)));
    bar->setValue(bar->maximum());
    rig.memo.viewport()->repaint();
    // Only whole chunks were sent, so the last 2,048 bytes are exactly one chunk.
    EXPECT_EQ(rig.memo.Bytes().substr(sent - 2048), chunk);
}

// Wherever the log's lines wrap, its end can be reached, and the view follows
// it as data arrives: at the end of each frame, by the scroll bar's maximum, by
// Ctrl+End, and step by step from the top with no row skipped on the way.
TEST(RxMemo, TheEndIsAlwaysInReachWhateverTheLinesWidthsAndFonts) {
    // The lengths count a line's bytes without its break, but with its "L0|" label; a drawn length
    // shorter than the label cuts into it.
    struct Trial {
        QString font;
        int pixels, width, height;
        int minLength, maxLength;
        bool spaces;
    };
    // A fixed seed repeats the same draws on each run. All draws share this generator, so one more
    // or one fewer changes everything drawn after it.
    std::mt19937 random(7);
    // Both ends are included.
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution(low, high)(random);
    };
    std::vector<Trial> trials = {
        {"Calibri", 14, 518, 321, 72, 72, false}, // a full row and a short remainder, line after line
    };
    const QString fonts[] = {"Calibri", "Cambria", "DejaVu Sans Mono", "DejaVu Serif"};
    for (int i = 0; i < 10; ++i) {
        // The draws in a braced list are made from left to right, so pixels, width, height and
        // longest line keep their order.
        trials.push_back(
            {fonts[i % 4], pick(9, 22), pick(120, 900), pick(60, 500), 0, pick(20, 400), i % 2 == 0});
    }
    trials.push_back({"Calibri", 14, 300, 200, 20000, 40000, true}); // lines cut into segments

    for (const Trial& t : trials) {
        SCOPED_TRACE(t.font.toStdString() + " " + std::to_string(t.pixels) + "px " + std::to_string(t.width) +
                     "x" + std::to_string(t.height) + " lines " + std::to_string(t.minLength) + ".." +
                     std::to_string(t.maxLength));
        TRxMemo memo;
        QFont font(t.font);
        font.setPixelSize(t.pixels);
        memo.setFont(font);
        memo.resize(t.width, t.height);
        memo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));

        std::string pending;
        // Lines of 20,000 to 40,000 bytes need only a dozen to make a long log; the short ones
        // need 230.
        const int lines = t.maxLength > 1000 ? 12 : 230;
        for (int line = 0; line < lines; ++line) {
            std::string text = "L" + std::to_string(line) + "|";
            const int length = pick(t.minLength, t.maxLength);
            while (static_cast<int>(text.size()) < length) {
                // With spaces on, about one character in seven is a space. Without them the first
                // draw is skipped altogether, and the line offers no space to wrap at.
                text += t.spaces && pick(0, 6) == 0 ? ' ' : static_cast<char>(pick('0', 'z'));
            }
            // Cuts the label for very short lines: a length of 0 leaves an empty line, only its CR
            // LF.
            text.resize(static_cast<std::size_t>(length));
            pending += text + "\r\n";
            // Chunks as the reader delivers them, of up to 2,048 bytes, with frames now and then.
            while (pending.size() > 2048 || (line + 1 == lines && !pending.empty())) {
                // The length is drawn freely from 1 up, so a chunk may end anywhere, even between
                // a CR and its LF.
                const std::size_t n =
                    std::min<std::size_t>(pending.size(), static_cast<std::size_t>(pick(1, 2048)));
                memo.Append(pending.substr(0, n));
                pending.erase(0, n);
                if (pick(0, 3) == 0) {
                    memo.FlushFrame();
                    const auto shown = memo.ShownBytes();
                    ASSERT_LE(shown.first, memo.CaretPosition()) << "the view follows the end";
                    ASSERT_GE(shown.second, memo.CaretPosition()) << "the view follows the end";
                }
            }
        }
        memo.FlushFrame();
        const std::uint64_t size = memo.Store().Size();
        // The caret stands after the last chunk, before the log's final break;
        // only the empty row after that break may be below.
        ASSERT_GE(memo.CaretPosition(), size - 2);
        ASSERT_GE(memo.ShownBytes().second, memo.CaretPosition());

        QScrollBar* bar = memo.verticalScrollBar();
        bar->setValue(0);
        EXPECT_EQ(memo.ShownBytes().first, 0u);
        bar->setValue(bar->maximum());
        // The second offset is one past the last byte shown, so it equals the size when the log's
        // end is in view.
        EXPECT_EQ(memo.ShownBytes().second, size) << "at the scroll bar's maximum";

        // Back to the top first, or Ctrl+End would pass without moving anything.
        bar->setValue(0);
        memo.setFocus();
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(memo.ShownBytes().second, size) << "by Ctrl+End";

        bar->setValue(0);
        auto shown = memo.ShownBytes();
        // The limit ends the loop if the view keeps changing but never arrives; the check after it
        // then fails.
        for (int step = 0; step < 200000 && shown.second < size; ++step) {
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); // the arrow, or the wheel
            const auto next = memo.ShownBytes();
            ASSERT_NE(next, shown) << "stuck at byte " << shown.first;
            // The new view must start no later than the old one ended. A view of bytes 0 to 500
            // may be followed by one from 500, but not from 501.
            ASSERT_LE(next.first, shown.second) << "rows skipped";
            shown = next;
        }
        EXPECT_EQ(shown.second, size) << "step by step";
    }
}

} // namespace
} // namespace lintrel::test
