// SPDX-License-Identifier: GPL-3.0-or-later
// The receive side's views: colours, find, raw captures and line times.
#include "serial/sim/SimDevice.h"
#include "tests/gui/WindowRig.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <random>

namespace lintrel::test {
namespace {

using namespace terminal;

// A recorded boot log as ESP-IDF prints it: every line coloured by its level.
const char* const kColouredLog[] = {
    "\x1b[0;32mI (312) wifi:wifi driver task: 3ffc1e4c, prio:23, stack:6656, core=0\x1b[0m\r\n",
    "\x1b[0;33mW (325) wifi:Warning: NVS partition is full\x1b[0m\r\n",
    "\x1b[0;31mE (330) boot: Factory app partition is not bootable\x1b[0m\r\n",
};

// Tests each pixel through `is`, so a caller can ask for a range of shades. Text edges are blended
// with the background, and a comparison with one exact colour would miss most of a glyph.
int CountPixels(const QImage& image, const std::function<bool(QColor)>& is) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += is(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return n;
}

TEST(View, AColouredLogShowsColoursAndNoLitterWhileTheLogKeepsItsBytes) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.show();
    const auto green = [](QColor c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 60; };
    const auto red = [](QColor c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 80; };

    Deliver(f, kColouredLog[0]);
    f.RxMemo->FlushFrame();
    EXPECT_EQ(CountPixels(f.RxMemo->viewport()->grab().toImage(), green), 0) << "switch off: no colours";

    f.ClearLog->click();
    f.ViewBar->Ansi->setChecked(true);
    std::string sent;
    for (const char* line : kColouredLog) {
        // Cut inside the escape sequences, as a reader's chunks may fall.
        const std::string bytes = line;
        Deliver(f, bytes.substr(0, 3));
        Deliver(f, bytes.substr(3));
        sent += bytes;
    }
    f.RxMemo->FlushFrame();
    const QImage shown = f.RxMemo->viewport()->grab().toImage();
    EXPECT_GT(CountPixels(shown, green), 20);
    EXPECT_GT(CountPixels(shown, red), 20);

    // The log's bytes are the rendered bytes as always (ESC as a space): what Save Log saves.
    EXPECT_NE(rig.Log().find(" [0;32mI (312)"), std::string::npos);
    // ... and the view hides every sequence: each "[0;3" lies in a hidden span.
    const SpanList& spans = f.RxMemo->Spans();
    std::size_t hiddenSequences = 0;
    for (std::size_t at = rig.Log().find(" [0;3"); at != std::string::npos;
         at = rig.Log().find(" [0;3", at + 1)) {
        for (std::size_t k = at; k < at + 7; ++k) {
            const std::size_t i = spans.FirstEndingAfter(k);
            ASSERT_LT(i, spans.Size());
            EXPECT_EQ(spans[i].What, ViewSpan::Kind::Hidden);
            EXPECT_LE(spans[i].Start, k);
        }
        ++hiddenSequences;
    }
    EXPECT_EQ(hiddenSequences, 3u);

    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-coloured.txt");
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(ReadFile(rig.SaveAs), rig.Log()) << "the colours are not saved";
    rig.SaveFilter = TForm1::SaveRaw;
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(ReadFile(rig.SaveAs), sent) << "raw bytes: escape sequences and all";
    std::remove(rig.SaveAs.toStdString().c_str());
}

TEST(View, RawCapturesHoldExactlyTheBytesReceivedHoweverChunkedAndWhateverIsShown) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    std::mt19937 random(17);
    std::string all;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) {
            all += static_cast<char>(b);
        }
    }
    std::shuffle(all.begin() + 256, all.end(), random);
    // Auto Save of raw bytes, while every switch of the view changes under it.
    f.SetAutoSaveRaw(true);
    f.AutoSave->setChecked(true);
    const QString autoSaved = f.AutoSavePath();
    ASSERT_FALSE(autoSaved.isEmpty());
    QCheckBox* switches[] = {f.RxClock,       f.ShowRxHex,         f.HexToASCII,        f.ViewBar->Ansi,
                             f.ViewBar->Utf8, f.ViewBar->Controls, f.ViewBar->LineTimes};
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 40)(random);
        Deliver(f, all.substr(at, length));
        at += length;
        switches[random() % std::size(switches)]->toggle();
    }
    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-raw.bin");
    rig.SaveFilter = TForm1::SaveRaw;
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_TRUE(ReadFile(rig.SaveAs) == all) << "Save Log: raw bytes";
    f.AutoSave->setChecked(false);
    ASSERT_TRUE(rig.AutoSaveClosed(QFileInfo(autoSaved).fileName()));
    EXPECT_TRUE(ReadFile(autoSaved) == all) << "Auto Save: raw bytes";

    f.ClearLog->click();
    Deliver(f, "new");
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(ReadFile(rig.SaveAs), "new") << "a cleared log starts the capture afresh";
    std::remove(rig.SaveAs.toStdString().c_str());
}

TEST(View, FindJumpsToMatchesBeyondTheFirstScreenfulAndCountsThem) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.show();
    std::string log;
    for (int i = 0; i < 300; ++i) {
        // Only this line holds the word, with a capital N. The same pattern in small letters must
        // first find it and then, with Match Case, miss it.
        log += i == 250 ? "line 250 holds the Needle\r\n" : "line " + std::to_string(i) + " of many\r\n";
    }
    Deliver(f, log.substr(0, 1000));
    Deliver(f, log.substr(1000));
    f.RxMemo->FlushFrame();
    f.RxMemo->verticalScrollBar()->setValue(0);

    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(f.RxMemo, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(f.FindBar->isVisible());
    QTest::keyClicks(f.FindBar->Pattern, "needle");
    // The search may still be running after the last key, and the count is final only once it has
    // stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.FindBar->Searching(); }, kPatienceMs));
    QTest::keyClick(f.FindBar->Pattern, Qt::Key_Return);
    const std::uint64_t at = log.find("Needle");
    EXPECT_EQ(f.RxMemo->SelectedBytes(), "Needle") << "case-insensitive by default";
    // The caret stands behind the match, six bytes after its start.
    EXPECT_EQ(f.RxMemo->CaretPosition(), at + 6);
    EXPECT_TRUE(f.RxMemo->IsCaretVisible()) << "scrolled to the match";
    EXPECT_GT(f.RxMemo->verticalScrollBar()->value(), 100);
    EXPECT_EQ(f.FindBar->CountText(), "1 of 1");

    f.FindBar->MatchCase->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.FindBar->Searching(); }, kPatienceMs));
    EXPECT_EQ(f.FindBar->CountText(), "No matches");

    f.FindBar->HexBytes->setChecked(true);
    // Each of the 300 lines ends in CR LF. The count has no "1 of" in front, as no jump to a match
    // has been made since the pattern changed.
    f.FindBar->Pattern->setText("0D 0A");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.FindBar->Searching(); }, kPatienceMs));
    EXPECT_EQ(f.FindBar->CountText(), "300 matches");
    // The second byte lacks a digit. The complaint is expected at once, without waiting for a
    // search.
    f.FindBar->Pattern->setText("0D 0");
    EXPECT_TRUE(f.FindBar->CountText().contains("two digits"));

    QTest::keyClick(f.FindBar->Pattern, Qt::Key_Escape);
    EXPECT_FALSE(f.FindBar->isVisible());
}

TEST(View, EveryLineGetsTheTimeItBeganInsteadOfAHeaderPerChunk) {
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    layer->AddPort("COM1");
    WindowRig rig({}, layer);
    TForm1& f = *rig.Form;
    f.ComPort->setEditText("COM1");
    rig.Click(f.OpenPort);
    ASSERT_TRUE(f.Comm1().IsOpen());
    f.RxClock->setChecked(true);
    f.ViewBar->LineTimes->setChecked(true);
    // A received line takes the reader's time of its first byte, not the window's clock ...
    rig.Now = QDateTime(QDate(2024, 3, 5), QTime(9, 30, 0));
    const QDateTime read(QDate(2024, 3, 5), QTime(14, 7, 9, 5));
    Deliver(f, "boot\r\nready", ReadAt(read));
    Deliver(f, "\r\n", ReadAt(read.addMSecs(1500)));
    // ... and an echo, which no reader read, takes the window's clock.
    f.SendBar->SetLocalEcho(true);
    f.SendBar->SetEnding(LineEnding::CrLf);
    f.TxMemo->setPlainText("ls");
    f.TxButton->click();
    Deliver(f, "> ", ReadAt(read.addMSecs(3000)));
    EXPECT_EQ(rig.Log(), "boot\r\nready\r\nls\r\n> ") << "no header, and the times are not in the log";
    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-times.txt");
    rig.SaveFilter = TForm1::SaveWithTimes;
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(ReadFile(rig.SaveAs),
              "14:07:09.005 boot\r\n14:07:09.005 ready\r\n09:30:00.000 ls\r\n14:07:12.005 > ");
    std::remove(rig.SaveAs.toStdString().c_str());
}

// Offered only where it differs from the plain log: once a line has a time.
TEST(View, SaveLogOffersTheLogWithTimesOnlyOnceALineHasOne) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    Deliver(f, "untimed\r\n");
    f.SaveLog->click(); // the dialog is cancelled each time
    EXPECT_EQ(rig.Filters.size(), 3);
    EXPECT_EQ(rig.Filters.back(), "Text as shown (UTF-8) (*.txt)") << "always, and last";
    f.ViewBar->LineTimes->setChecked(true);
    f.SaveLog->click();
    EXPECT_EQ(rig.Filters.size(), 3) << "ticked, but no line has a time yet";
    Deliver(f, "timed\r\n");
    f.SaveLog->click();
    EXPECT_EQ(rig.Filters.value(TForm1::SaveWithTimes), "Log with times (*.txt)");
    f.ViewBar->LineTimes->setChecked(false);
    f.SaveLog->click();
    EXPECT_EQ(rig.Filters.size(), 4) << "the timed line keeps its time";
}

TEST(View, Utf8IsShownAsText) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.ViewBar->Utf8->setChecked(true);
    // The degree sign is C2 B0 in UTF-8. Its first byte ends this chunk, so it can be decoded only
    // together with the next one.
    Deliver(f, "23.5 \xc2");
    // The literal is split because a hex escape takes in as many hex digits as follow: "\xb0C"
    // would be read as one number. FF cannot occur in UTF-8 and is therefore shown as "<FF>".
    Deliver(f, "\xb0"
               "C\xff");
    const SpanList& spans = f.RxMemo->Spans();
    std::u32string drawn;
    for (std::size_t i = 0; i < spans.Size(); ++i) {
        // Collects just the text that the view draws in place of bytes. "23.5 " and "C" are shown
        // as they are and add nothing here.
        drawn += spans[i].What == ViewSpan::Kind::Drawn ? spans[i].Text : U"";
    }
    EXPECT_EQ(drawn, U"\u00B0<FF>");
    EXPECT_EQ(rig.Log(), "23.5   C ") << "the log keeps its bytes as always";
}

// Whether some installed font draws every one of these characters.
bool InstalledFontsHave(std::u32string_view characters) {
    const QStringList families = QFontDatabase::families();
    return std::all_of(characters.begin(), characters.end(), [&](char32_t c) {
        return std::any_of(families.begin(), families.end(), [c](const QString& family) {
            return QRawFont::fromFont(QFont(family)).supportsCharacter(c);
        });
    });
}

// What a row of the log shows, and its ink: the pixels that are not the background.
struct Row {
    QImage Image;
    QColor Background;
    int Ink() const {
        return CountPixels(Image, [this](QColor c) { return c != Background; });
    }
    // The first and last columns with ink; {-1, -1} without any.
    std::pair<int, int> InkColumns() const {
        int first = -1;
        int last = -1;
        for (int x = 0; x < Image.width(); ++x) {
            for (int y = 0; y < Image.height(); ++y) {
                if (Image.pixelColor(x, y) != Background) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        return {first, last};
    }
};

// Characters the log's font lacks (CJK, signs) come from the system's other
// fonts, as any Qt text does: drawn in their cells in the span's colour and
// style, and as wide as the layout, the wrap and the mouse take them to be.
TEST(View, Utf8CharactersTheLogsFontLacksAreDrawnFromOtherFonts) {
    const std::u32string cjk = U"温度传感器";
    if (!InstalledFontsHave(cjk + U"⚠")) {
        GTEST_SKIP() << "no installed font has these characters (tools/setup-deps.sh installs one)";
    }
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.ViewBar->Ansi->setChecked(true);
    f.ViewBar->Utf8->setChecked(true);
    TRxMemo& memo = *f.RxMemo;
    const QFont font = memo.font();
    const QColor base = memo.palette().color(QPalette::Base);
    const int rowHeight = static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing()));
    f.TxMemo->setFocus(); // no caret in the pictures
    const auto shown = [&] {
        memo.FlushFrame();
        return memo.viewport()->grab().toImage();
    };
    const auto row = [&](const QImage& image, int r) {
        return Row{image.copy(0, r * rowHeight, image.width(), rowHeight), base};
    };

    // What the font has keeps to its own glyph tables: no fallback shaping.
    Deliver(f, "plain ascii 0123, 23.5 \xc2\xb0"
               "C, a stray \xff\r\n");
    shown();
    EXPECT_EQ(memo.FallbackShapings(), 0u);

    f.ClearLog->click();
    std::string longLine;
    for (int i = 0; i < 16; ++i) {
        longLine += "温度传感器";
    }
    Deliver(f, "温\r\n"
               "度\r\n"
               "⚠\r\n"
               "温度传感器x\r\n"
               "\x1b[1;31m温\x1b[0m\r\n"
               "\x1b[3m温\x1b[0m\r\n" +
                   longLine + "\r\n");
    const QImage image = shown();
    const bool logFontLacks = !QRawFont::fromFont(font).supportsCharacter(U'温');
    if (logFontLacks) {
        EXPECT_GT(memo.FallbackShapings(), 0u);
    }
    const std::uint64_t shapings = memo.FallbackShapings();
    shown();
    EXPECT_EQ(memo.FallbackShapings(), shapings) << "shaped once, then cached";

    // Each character in its own row drawn as QPainter draws it, not as the same empty box.
    const Row warm = row(image, 0);
    const Row degree = row(image, 1);
    const Row warning = row(image, 2);
    const QString characters[] = {"温", "度", "⚠"};
    const Row* rows[] = {&warm, &degree, &warning};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(characters[i].toStdString());
        QImage reference(rows[i]->Image.size(), QImage::Format_ARGB32_Premultiplied);
        reference.fill(base);
        {
            QPainter painter(&reference);
            painter.setFont(font);
            painter.setPen(memo.palette().color(QPalette::Text));
            painter.drawText(QPointF(4, QFontMetricsF(font).ascent()), characters[i]);
        }
        const int expected = Row{reference, base}.Ink();
        ASSERT_GT(expected, 20);
        EXPECT_GT(rows[i]->Ink(), expected * 7 / 10);
        EXPECT_LT(rows[i]->Ink(), expected * 13 / 10);
        const auto [first, last] = rows[i]->InkColumns();
        const auto [refFirst, refLast] = Row{reference, base}.InkColumns();
        EXPECT_NEAR(first, refFirst, 1);
        EXPECT_NEAR(last, refLast, 1);
    }
    EXPECT_FALSE(warm.Image == degree.Image) << "two different characters, not two empty boxes";

    // The x after the characters stands where their advances put it, and a
    // click there finds the boundary between the second and third character.
    const double width = QFontMetricsF(font).horizontalAdvance(QString::fromStdU32String(cjk));
    const double advance = width / 5;
    const auto [first, last] = row(image, 3).InkColumns();
    EXPECT_NEAR(first, 4, 2);
    EXPECT_GE(last, 4 + width) << "the x after the characters, not over them";
    EXPECT_LE(last, 4 + width + QFontMetricsF(font).horizontalAdvance('x') + 1);
    const std::uint64_t lineStart = memo.Store().LineStart(3);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {},
                      QPoint(static_cast<int>(4 + 2 * advance + 2), 3 * rowHeight + rowHeight / 2));
    EXPECT_EQ(memo.CaretPosition(), lineStart + 6) << "two characters of three bytes each";

    // The span's style: colour, bold (drawn twice), italic (sheared).
    const Row bold = row(image, 4);
    const Row italic = row(image, 5);
    EXPECT_GT(
        CountPixels(bold.Image, [](QColor c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 80; }),
        20);
    EXPECT_GT(bold.Ink(), warm.Ink() * 11 / 10);
    EXPECT_FALSE(italic.Image == warm.Image) << "sheared";
    EXPECT_NEAR(italic.Ink(), warm.Ink(), warm.Ink() * 3 / 10);

    // The long line wraps where its characters end: every row full, none past the edge.
    int wrapped = 0;
    for (int r = 6; (r + 1) * rowHeight <= image.height() && row(image, r).Ink() > 0; ++r, ++wrapped) {
        const auto [from, to] = row(image, r).InkColumns();
        EXPECT_NEAR(from, 4, 2) << "row " << r;
        EXPECT_LT(to, memo.viewport()->width() - 3) << "row " << r;
        if (row(image, r + 1).Ink() > 0) {
            EXPECT_GT(to, memo.viewport()->width() - 4 - 2 * advance) << "row " << r << " is full";
        }
    }
    const int perRow = static_cast<int>((memo.viewport()->width() - 8) / advance);
    EXPECT_EQ(wrapped, (80 + perRow - 1) / perRow) << perRow << " characters a row";
}

} // namespace
} // namespace lintrel::test

namespace lintrel::test {
namespace {

TEST(View, ASwitchTickedAfterTheTextShowsItAllAnewAndCopyFindAndTheCaretGoByWhatIsShown) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.show();
    const auto green = [](QColor c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 60; };
    std::string lines;
    for (int i = 0; i < 3; ++i) {
        lines += "\x1b[0;32mI (29) boot: 23.5\xC2\xB0"
                 "C\x1b[0m\r\n";
    }
    Deliver(f, lines);
    f.RxMemo->FlushFrame();
    EXPECT_EQ(CountPixels(f.RxMemo->viewport()->grab().toImage(), green), 0);

    // Ticked afterwards: the text already there is shown the new way.
    f.ViewBar->Ansi->setChecked(true);
    f.ViewBar->Utf8->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Core().Log().Restyling(); }, kPatienceMs));
    f.RxMemo->FlushFrame();
    EXPECT_GT(CountPixels(f.RxMemo->viewport()->grab().toImage(), green), 20) << "the escapes became colours";

    // Copy gives what is shown.
    f.RxMemo->SelectAll();
    f.RxMemo->Copy();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.left(20), QStringLiteral("I (29) boot: 23.5\u00B0C\n"));
    EXPECT_FALSE(copied.contains(QStringLiteral("[0;32m")));

    // Save Log can write what is shown; its *.txt keeps the log's bytes.
    rig.SaveAs = QString::fromStdString(::testing::TempDir() + "lintrel-shown.txt");
    rig.SaveFilter = 2; // no line has a time: "Text as shown (UTF-8)" comes third
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    std::string shownLines;
    for (int i = 0; i < 3; ++i) {
        shownLines += "I (29) boot: 23.5\xC2\xB0"
                      "C\r\n";
    }
    EXPECT_EQ(ReadFile(rig.SaveAs), shownLines);
    rig.SaveFilter = TForm1::SaveText;
    f.SaveLog->click();
    ASSERT_TRUE(rig.SaveEnded());
    EXPECT_EQ(ReadFile(rig.SaveAs), rig.Log());
    std::remove(rig.SaveAs.toStdString().c_str());

    // One press passes one shown character.
    f.RxMemo->SetSelection(0, 0);
    QTest::keyClick(f.RxMemo, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(f.RxMemo->SelectedText(), QStringLiteral("I"));

    // Find looks at the shown text; hex finds the bytes as they came.
    f.FindBar->Open();
    const auto found = [&](const QString& pattern) {
        f.FindBar->Pattern->setText(pattern);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.FindBar->Searching(); }, kPatienceMs));
        return f.FindBar->CountText();
    };
    EXPECT_EQ(found(QStringLiteral("\u00B0c")), "3 matches");
    EXPECT_EQ(found(QStringLiteral("32m")), "No matches") << "nothing of a hidden sequence";
    f.FindBar->HexBytes->setChecked(true);
    EXPECT_EQ(found(QStringLiteral("C2 B0")), "3 matches");
    f.FindBar->HexBytes->setChecked(false);

    // A match looked at stays in view while the device goes on printing.
    EXPECT_EQ(found(QStringLiteral("\u00B0c")), "3 matches");
    f.FindBar->Next();
    const QString looked = f.RxMemo->SelectedText();
    EXPECT_EQ(looked, QStringLiteral("\u00B0C"));
    const std::uint64_t caret = f.RxMemo->CaretPosition();
    for (int i = 0; i < 200; ++i) {
        Deliver(f, "more " + std::to_string(i) + "\r\n");
    }
    f.RxMemo->FlushFrame();
    EXPECT_EQ(f.RxMemo->SelectedText(), looked);
    EXPECT_EQ(f.RxMemo->CaretPosition(), caret);
    EXPECT_TRUE(f.RxMemo->IsCaretVisible());
    EXPECT_EQ(f.RxMemo->NewLinesBelow(), 200u);
}

} // namespace
} // namespace lintrel::test

namespace lintrel::test {
namespace {

TEST(View, ASwitchTickedKeepsTheViewWhereItWas) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.show();
    f.ViewBar->Ansi->setChecked(true);
    for (int i = 0; i < 300; ++i) {
        Deliver(f,
                "\x1b[0;32mI (" + std::to_string(i) + ") wifi: a coloured line of the boot log\x1b[0m\r\n");
    }
    f.RxMemo->FlushFrame();
    QScrollBar& bar = *f.RxMemo->verticalScrollBar();
    const auto settle = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.Core().Log().Restyling(); }, kPatienceMs));
        f.RxMemo->FlushFrame();
    };
    // Following: still at the end.
    f.ViewBar->Utf8->setChecked(true);
    settle();
    EXPECT_TRUE(f.RxMemo->IsCaretVisible());
    EXPECT_EQ(bar.value(), bar.maximum());

    // Scrolled up: the same line at the top.
    bar.setValue(bar.maximum() / 2);
    const std::uint64_t top = f.RxMemo->ShownBytes().first;
    const std::size_t line = f.RxMemo->Store().LineOf(top);
    f.ViewBar->Controls->setChecked(true);
    settle();
    EXPECT_EQ(f.RxMemo->Store().LineOf(f.RxMemo->ShownBytes().first), line);
    EXPECT_FALSE(f.RxMemo->Following());
}

} // namespace
} // namespace lintrel::test
