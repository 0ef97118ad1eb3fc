// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Decorate.h"

#include "terminal/log/Render.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lintrel::terminal {

namespace {
// Turns received bytes into spans that say how stretches of the log are shown: coloured, hidden,
// or drawn as other text. ViewChunk walks one chunk and keeps the current style and any unfinished
// escape or UTF-8 sequence in ViewState for the next call; ApplySgr changes the style.
// SpanList::Append moves the spans to log offsets and settles those left pending by earlier
// chunks, so chunks have to be appended in the order they were viewed. SpanList::Edited keeps the
// spans in step with changes to the text, and Readable fits a colour to its background.
constexpr unsigned char ESC = 27, CR = 13, LF = 10, BEL = 7;
constexpr std::uint64_t kStartMask = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << 24) - 1;
constexpr std::uint32_t kTextMask = (1u << 29) - 1;
// Longer than any sequence firmware sends: past these the "sequence" is
// taken for text that happens to follow an ESC.
constexpr std::size_t kMaxControlSequence = 64;
// Strings such as window titles carry free text, hence the far larger limit than for control
// sequences.
constexpr std::size_t kMaxStringSequence = 4096;

// What a byte does to the sequence before it: belongs to it, ends it, or does not belong. A byte
// that gives Break is not part of the sequence and is looked at again on its own.
enum class Step { Continue, Complete, Break };

// These five open a string that runs to BEL or to ESC and a backslash, rather than to a single
// final byte.
bool IsStringIntroducer(unsigned char b) {
    return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_';
}

// The next byte of an escape sequence whose bytes so far are `partial`.
Step EscapeStep(std::string_view partial, unsigned char b) {
    if (partial.size() == 1) {
        // Tested before the final bytes, because '[' and the string introducers lie in the 0x30 to
        // 0x7E range that would otherwise complete a two-byte sequence.
        if (b == '[' || IsStringIntroducer(b) || (b >= 0x20 && b <= 0x2F)) {
            return Step::Continue;
        }
        return b >= 0x30 && b <= 0x7E ? Step::Complete : Step::Break;
    }
    const auto kind = static_cast<unsigned char>(partial[1]);
    if (kind == '[') {
        // The final byte is tested before the length, so a sequence that has just reached the
        // limit can still be completed, but not continued.
        if (b >= 0x40 && b <= 0x7E) {
            return Step::Complete;
        }
        return b >= 0x20 && b <= 0x3F && partial.size() < kMaxControlSequence ? Step::Continue : Step::Break;
    }
    if (IsStringIntroducer(kind)) {
        // An ESC inside a string can only begin its terminator, ESC and a backslash; with anything
        // else after it the whole string counts as broken.
        if (static_cast<unsigned char>(partial.back()) == ESC && partial.size() > 2) {
            return b == '\\' ? Step::Complete : Step::Break;
        }
        if (b == BEL) {
            return Step::Complete;
        }
        // Bytes from 0x80 up are let through, so a title may hold UTF-8. Control bytes other than
        // ESC and BEL, line breaks among them, break the string.
        return (b == ESC || b >= 0x20) && partial.size() < kMaxStringSequence ? Step::Continue : Step::Break;
    }
    // ESC, intermediates, final
    if (b >= 0x20 && b <= 0x2F) {
        return partial.size() < kMaxControlSequence ? Step::Continue : Step::Break;
    }
    return b >= 0x30 && b <= 0x7E ? Step::Complete : Step::Break;
}

// The length of the UTF-8 sequence a lead byte starts, or 0.
int Utf8Length(unsigned char lead) {
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; 0x80 to 0xBF are
    // continuation bytes and start nothing.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Only the second byte has a range that depends on the lead; the later ones need just 0x80 to
// 0xBF.
bool Utf8Follows(std::string_view partial, unsigned char b) {
    if (partial.size() == 1) {
        switch (static_cast<unsigned char>(partial[0])) {
        case 0xE0:
            return b >= 0xA0 && b <= 0xBF; // no overlong forms
        case 0xED:
            return b >= 0x80 && b <= 0x9F; // no surrogates
        case 0xF0:
            return b >= 0x90 && b <= 0xBF;
        case 0xF4:
            return b >= 0x80 && b <= 0x8F; // nothing past U+10FFFF
        default:
            break;
        }
    }
    return b >= 0x80 && b <= 0xBF;
}

// Expects a complete sequence that Utf8Follows has accepted, and checks nothing itself. E2 82 AC:
// the lead gives 2, then 2 << 6 | 2 is 0x82, then 0x82 << 6 | 0x2C is 0x20AC, the euro sign.
char32_t DecodeUtf8(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    char32_t c = bytes.size() == 2 ? (lead & 0x1Fu) : bytes.size() == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
    }
    return c;
}

// Two hex digits in angle brackets: byte 27 gives <1B>.
std::u32string Marker(unsigned char b) {
    constexpr char kHex[] = "0123456789ABCDEF";
    return {U'<', static_cast<char32_t>(kHex[b >> 4]), static_cast<char32_t>(kHex[b & 15]), U'>'};
}

TextStyle MarkerStyle() {
    TextStyle style;
    style.Flags = TextStyle::Marker;
    return style;
}

class Builder {
public:
    explicit Builder(std::vector<ViewSpan>& spans) : spans_(spans) {}

    // Extends the last span when the new one continues it directly in the same kind and style: 0
    // to 5 and 5 to 8 become 0 to 8. Drawn spans stay apart because each has its own text, and
    // pending ones because each has its own fallback.
    void Add(ViewSpan span) {
        if (span.Length == 0) {
            return;
        }
        if (!spans_.empty() && span.What != ViewSpan::Kind::Drawn) {
            ViewSpan& last = spans_.back();
            if (last.What == span.What && !last.Pending && !span.Pending && last.Style == span.Style &&
                last.Start + last.Length == span.Start) {
                last.Length += span.Length;
                return;
            }
        }
        spans_.push_back(std::move(span));
    }

private:
    std::vector<ViewSpan>& spans_;
};

// Start and Width are measured in the log's text, counted from the chunk's start, and not in
// received bytes: a byte shown in hex takes two places there.
struct SeqByte {
    std::uint64_t Start;
    std::uint32_t Width;
    unsigned char Byte;
};

// This chunk's bytes of the sequence in progress: consecutive in the chunk,
// none of them a line break, so where each one is follows from the first.
class Sequence {
public:
    Sequence(std::string_view chunk, bool hexInPlace) : chunk_(chunk), hex_(hexInPlace) {}
    void Push(const SeqByte& at, std::size_t index) {
        if (count_++ == 0) {
            start_ = at.Start;
            first_ = index;
        }
    }
    bool empty() const { return count_ == 0; }
    void clear() { count_ = 0; }
    std::uint64_t Start() const { return start_; }
    template <class F> void ForEach(F f) const {
        std::uint64_t pos = start_;
        for (std::size_t k = 0; k < count_; ++k) {
            const auto b = static_cast<unsigned char>(chunk_[first_ + k]);
            const std::uint32_t width = RenderedWidth(b, false, hex_); // never a line break
            f(SeqByte{pos, width, b});
            pos += width;
        }
    }

private:
    std::string_view chunk_;
    bool hex_;
    std::uint64_t start_ = 0;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

} // namespace

ViewOfChunk ViewChunk(std::string_view chunk, bool hexInPlace, bool afterCr, const ViewOptions& options,
                      ViewState& state) {
    ViewOfChunk out;
    // A sequence whose switch went off meanwhile is no sequence.
    if (!state.Partial.empty() && (state.InEscape ? !options.Ansi : !options.Utf8)) {
        out.PendingDone = ViewOfChunk::Settled::Broken;
        state.Partial.clear();
    }
    if (!options.Ansi) {
        state.Style = {};
    }
    if (!options.Any()) {
        return out;
    }
    out.Spans.reserve(chunk.size() / 16 + 4);
    Builder spans(out.Spans);
    bool carried = !state.Partial.empty();
    Sequence sequence(chunk, hexInPlace);

    const auto plain = [&](const SeqByte& at) {
        const unsigned char b = at.Byte;
        const bool control = b < 32 && b != CR && b != LF;
        if (control && options.ShowControls) {
            spans.Add({at.Start, at.Width, ViewSpan::Kind::Drawn, false, MarkerStyle(), Marker(b), {}});
        } else if (!state.Style.Plain() && b != CR && b != LF) {
            spans.Add({at.Start, at.Width, ViewSpan::Kind::Styled, false, state.Style, {}, {}});
        }
    };
    const auto settleCarried = [&](ViewOfChunk::Settled how) {
        if (carried) {
            out.PendingDone = how;
            carried = false;
        }
    };
    const auto broken = [&] {
        // Shown as it would be without the switch: ESC as a control byte, an
        // unfinished UTF-8 character as its bytes in hex.
        sequence.ForEach([&](const SeqByte& at) {
            if (state.InEscape) {
                plain(at);
            } else {
                spans.Add(
                    {at.Start, at.Width, ViewSpan::Kind::Drawn, false, MarkerStyle(), Marker(at.Byte), {}});
            }
        });
        sequence.clear();
        state.Partial.clear();
        settleCarried(ViewOfChunk::Settled::Broken);
    };

    std::uint64_t pos = 0;
    bool cr = afterCr;
    for (std::size_t i = 0; i < chunk.size();) {
        const auto b = static_cast<unsigned char>(chunk[i]);
        if (state.Partial.empty() && b >= 32 && b < 127) {
            // Printable text, the bulk of any log: one byte each, one span for the run.
            std::size_t end = i + 1;
            while (end < chunk.size() && static_cast<unsigned char>(chunk[end]) >= 32 &&
                   static_cast<unsigned char>(chunk[end]) < 127) {
                ++end;
            }
            const auto length = static_cast<std::uint32_t>(end - i);
            if (!state.Style.Plain()) {
                spans.Add({pos, length, ViewSpan::Kind::Styled, false, state.Style, {}, {}});
            }
            pos += length;
            i = end;
            cr = false;
            continue;
        }
        const std::uint32_t width = RenderedWidth(b, cr, hexInPlace);
        const SeqByte at{pos, width, b};

        if (!state.Partial.empty()) {
            const Step step = state.InEscape ? EscapeStep(state.Partial, b)
                                             : (Utf8Follows(state.Partial, b) ? Step::Continue : Step::Break);
            if (step == Step::Break) {
                broken();
                continue; // the byte that broke it starts afresh
            }
            state.Partial += static_cast<char>(b);
            sequence.Push(at, i);
            const bool complete =
                step == Step::Complete ||
                (!state.InEscape &&
                 state.Partial.size() ==
                     static_cast<std::size_t>(Utf8Length(static_cast<unsigned char>(state.Partial[0]))));
            if (complete) {
                const std::uint64_t start = sequence.Start();
                const auto length = static_cast<std::uint32_t>(at.Start + at.Width - start);
                if (state.InEscape) {
                    const std::string_view seq = state.Partial;
                    if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm' &&
                        (seq.size() == 3 || (seq[2] >= '0' && seq[2] <= ';'))) {
                        ApplySgr(seq.substr(2, seq.size() - 3), state.Style);
                    }
                    spans.Add({start, length, ViewSpan::Kind::Hidden, false, {}, {}, {}});
                } else {
                    spans.Add({start,
                               length,
                               ViewSpan::Kind::Drawn,
                               false,
                               state.Style,
                               std::u32string(1, DecodeUtf8(state.Partial)),
                               {}});
                }
                sequence.clear();
                state.Partial.clear();
                settleCarried(ViewOfChunk::Settled::Completed);
            }
        } else if (b == ESC && options.Ansi) {
            state.Partial.assign(1, static_cast<char>(b));
            state.InEscape = true;
            sequence.Push(at, i);
        } else if (b >= 0x80 && options.Utf8) {
            if (Utf8Length(b) == 0) {
                spans.Add({at.Start, at.Width, ViewSpan::Kind::Drawn, false, MarkerStyle(), Marker(b), {}});
            } else {
                state.Partial.assign(1, static_cast<char>(b));
                state.InEscape = false;
                sequence.Push(at, i);
            }
        } else {
            plain(at);
        }
        cr = b == CR;
        pos += width;
        ++i;
    }
    // A sequence still open: hidden until the next chunk says what it was.
    sequence.ForEach([&](const SeqByte& at) {
        std::u32string fallback;
        if (!state.InEscape) {
            fallback = Marker(at.Byte);
        } else if (at.Byte == ESC && options.ShowControls) {
            fallback = Marker(ESC);
        }
        spans.Add({at.Start, at.Width, ViewSpan::Kind::Hidden, true, MarkerStyle(), {}, std::move(fallback)});
    });
    if (carried && !sequence.empty()) {
        // still going on: the earlier part stays pending as it is
        out.PendingDone = ViewOfChunk::Settled::NothingPending;
    }
    return out;
}

// Stores each distinct style once, so that a span needs only a number. 0 stands for the plain
// style and is not looked up.
std::uint32_t SpanList::StyleIndex(const TextStyle& style) {
    if (style.Plain()) {
        return 0;
    }
    // Styles come in runs, two or three taking turns: the last ones are tried first.
    for (const std::uint32_t recent : recentStyles_) {
        if (styles_[recent] == style) {
            return recent;
        }
    }
    // The size before the push is the index the new style will get, so map and list must grow
    // together.
    const auto [it, added] =
        styleIndex_.try_emplace(std::tuple(style.Foreground, style.Background, style.Flags),
                                static_cast<std::uint32_t>(styles_.size()));
    if (added) {
        styles_.push_back(style);
    }
    recentStyles_[nextRecent_++ % recentStyles_.size()] = it->second;
    return it->second;
}

// Index 0 means no text. Append relies on this to tell a pending span without a fallback from one
// that has it.
std::uint32_t SpanList::TextIndex(const std::u32string& text) {
    if (text.empty()) {
        return 0;
    }
    const auto [it, added] = textIndex_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
    if (added) {
        texts_.push_back(text);
    }
    return it->second;
}

void SpanList::Clear() {
    // A fresh list: clear() would keep what a long log's spans and tables took.
    *this = SpanList();
}

// `base` is the chunk's offset in the log: with a base of 1000, a span at 12 is stored at 1012.
// Earlier pending spans are settled before the new ones are added, because they are found by
// walking back from the end of the list.
void SpanList::Append(std::uint64_t base, const ViewOfChunk& view) {
    if (view.PendingDone != ViewOfChunk::Settled::NothingPending) {
        std::size_t first = spans_.size();
        while (first > 0 && spans_[first - 1].Pending) {
            --first;
        }
        for (std::size_t i = first; i < spans_.size();) {
            Stored& span = spans_[i];
            span.Pending = 0;
            if (view.PendingDone == ViewOfChunk::Settled::Broken) {
                // No fallback: without the span the text shows as it is, as the "[3" of a broken
                // colour code should.
                if (span.Text == 0) {
                    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                span.What = static_cast<std::uint32_t>(ViewSpan::Kind::Drawn) &
                            3u; // its fallback, held in Text while pending
            } else {
                // The sequence was completed: the span stays hidden and its fallback is no longer
                // needed.
                span.Text = 0;
            }
            ++i;
        }
    }
    for (const ViewSpan& span : view.Spans) {
        // The fields' widths hold any log and chunk there can be; the masks say so.
        Stored stored{};
        stored.Start = (base + span.Start) & kStartMask;
        stored.Length = span.Length & kLengthMask;
        stored.Style = StyleIndex(span.Style);
        // A pending span keeps its fallback where others keep their text, so settling it as broken
        // only has to change its kind.
        stored.Text = TextIndex(span.Pending ? span.Fallback : span.Text) & kTextMask;
        stored.What = static_cast<std::uint32_t>(span.What) & 3u;
        stored.Pending = span.Pending ? 1 : 0;
        spans_.push_back(stored);
    }
}

// Moves the spans after the edit and drops those it touches. Typing 5 characters at 10 moves a
// span at 10 to 15, but drops one from 8 to 12. Removing 3 at 10 drops a span at 12 and moves one
// at 13 to 10.
void SpanList::Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
    std::size_t i = FirstEndingAfter(pos);
    // An insertion right at a span's start moves it; one inside it, or a
    // removal touching it, drops it.
    std::size_t end = i;
    while (end < spans_.size() &&
           (spans_[end].Start < pos + removed || (removed == 0 && spans_[end].Start < pos))) {
        ++end;
    }
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(i),
                 spans_.begin() + static_cast<std::ptrdiff_t>(end));
    for (; i < spans_.size(); ++i) {
        // Subtracting first cannot go below zero: the spans left here start at or after the end of
        // the removed text.
        spans_[i].Start = (static_cast<std::uint64_t>(spans_[i].Start) - removed + inserted) & kStartMask;
    }
}

// Where the sequence still open at the log's end begins, or nothing if there is none. Pending
// spans are looked for only at the end of the list.
std::optional<std::uint64_t> SpanList::PendingStart() const {
    std::size_t first = spans_.size();
    while (first > 0 && spans_[first - 1].Pending) {
        --first;
    }
    if (first == spans_.size()) {
        return std::nullopt;
    }
    return spans_[first].Start;
}

// A binary search, so the spans have to be in order and must not overlap. A span from 4 to 7 does
// not count as ending after 7.
std::size_t SpanList::FirstEndingAfter(std::uint64_t pos) const {
    const auto it = std::partition_point(spans_.begin(), spans_.end(),
                                         [pos](const Stored& s) { return s.Start + s.Length <= pos; });
    return static_cast<std::size_t>(it - spans_.begin());
}

Colour PaletteColour(unsigned index) {
    static constexpr Colour kBasic[16] = {
        Rgb(0, 0, 0),       Rgb(205, 0, 0),   Rgb(0, 205, 0),   Rgb(205, 205, 0),
        Rgb(0, 0, 238),     Rgb(205, 0, 205), Rgb(0, 205, 205), Rgb(229, 229, 229),
        Rgb(127, 127, 127), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
        Rgb(92, 92, 255),   Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255),
    };
    // Larger numbers wrap round instead of reading past the table: 300 is taken as 44.
    index &= 255;
    if (index < 16) {
        return kBasic[index];
    }
    // A 6 by 6 by 6 colour cube, red changing slowest. Index 196 is 180 in the cube: 180 / 36 is
    // 5, the other two are 0, which gives 255, 0, 0. The levels are 0, 95, 135, 175, 215 and 255.
    if (index < 232) {
        const unsigned cube = index - 16;
        const auto level = [](unsigned v) { return v == 0 ? 0u : 55 + v * 40; };
        return Rgb(level(cube / 36), level(cube / 6 % 6), level(cube % 6));
    }
    // 24 greys, from 8 at index 232 to 238 at index 255, without black or white, which the cube
    // already has.
    const unsigned grey = 8 + (index - 232) * 10;
    return Rgb(grey, grey, grey);
}

// Reads the whole text first and applies it afterwards, so an unexpected character leaves the
// style untouched rather than half changed.
void ApplySgr(std::string_view parameters, TextStyle& style) {
    // Parameters split at ';'; a ':' joins sub-parameters (38:2::r:g:b). -1: left empty.
    struct Parameter {
        std::array<int, 6> Values{-1, -1, -1, -1, -1, -1};
        std::size_t Count = 1;
        std::size_t size() const { return Count; }
        int operator[](std::size_t i) const { return Values[i]; }
    };
    std::array<Parameter, 32> params{};
    // Starts at one, so an empty text is one empty parameter, which reads as 0.
    std::size_t count = 1;
    for (const char c : parameters) {
        Parameter& current = params[count - 1];
        if (c == ';') {
            if (count == params.size()) {
                break; // more than any SGR needs: the rest is dropped
            }
            ++count;
        } else if (c == ':') {
            current.Count = std::min(current.Count + 1, current.Values.size());
        } else if (c >= '0' && c <= '9') {
            int& v = current.Values[current.Count - 1];
            // The cap keeps a long row of digits from overflowing the int; no code or colour index
            // comes near it.
            v = std::min(v < 0 ? c - '0' : v * 10 + (c - '0'), 100000);
        } else {
            return; // not an SGR we know: leave the style
        }
    }
    const auto value = [](int v) { return v < 0 ? 0 : v; };
    // An extended colour from ";5;n" / ";2;r;g;b" (following parameters) or
    // ":5:n" / ":2:[id]:r:g:b" (sub-parameters); advances i past what it used.
    const auto extended = [&](std::size_t& i) -> Colour {
        const Parameter& p = params[i];
        // Sub-parameters stay within one parameter, so this form leaves i alone.
        if (p.size() > 1) {
            if (value(p[1]) == 5 && p.size() >= 3) {
                return PaletteColour(static_cast<unsigned>(value(p[2])));
            }
            if (value(p[1]) == 2 && p.size() >= 5) {
                // Six values mean that a colour space id, often empty, comes before red:
                // 38:2::10:20:30 has red at 3, while 38:2:10:20:30 has it at 2.
                const std::size_t first = p.size() >= 6 ? 3 : 2;
                return Rgb(static_cast<unsigned>(value(p[first])), static_cast<unsigned>(value(p[first + 1])),
                           static_cast<unsigned>(value(p[first + 2])));
            }
            return kDefaultColour;
        }
        // Missing values count as 0, so a cut-off 38;5 gives palette colour 0 and does not read
        // past the parameters.
        const auto next = [&](std::size_t k) { return i + k < count ? value(params[i + k][0]) : 0; };
        if (next(1) == 5) {
            const Colour c = PaletteColour(static_cast<unsigned>(next(2)));
            // Leaves i on the last value used, as the loop then adds one: in 38;5;196;1 it goes
            // from 0 to 2, and the 1 is read next as bold.
            i += 2;
            return c;
        }
        if (next(1) == 2) {
            const Colour c = Rgb(static_cast<unsigned>(next(2)), static_cast<unsigned>(next(3)),
                                 static_cast<unsigned>(next(4)));
            i += 4;
            return c;
        }
        // An unknown kind uses up nothing, so the parameters after it are read as codes of their
        // own.
        return kDefaultColour;
    };
    // In order, since later codes build on earlier ones: 1;0;31 ends as red without bold.
    for (std::size_t i = 0; i < count; ++i) {
        const int code = value(params[i][0]);
        switch (code) {
        case 0:
            style = {};
            break;
        case 1:
            style.Flags = static_cast<std::uint8_t>(style.Flags | TextStyle::Bold);
            break;
        case 2:
            style.Flags = static_cast<std::uint8_t>(style.Flags | TextStyle::Faint);
            break;
        case 3:
            style.Flags = static_cast<std::uint8_t>(style.Flags | TextStyle::Italic);
            break;
        case 4:
            style.Flags = static_cast<std::uint8_t>(style.Flags | TextStyle::Underline);
            break;
        case 7:
            style.Flags = static_cast<std::uint8_t>(style.Flags | TextStyle::Reverse);
            break;
        case 22:
            // Bold and faint have one code in common to switch them off, so both flags go.
            style.Flags = static_cast<std::uint8_t>(style.Flags & ~(TextStyle::Bold | TextStyle::Faint));
            break;
        case 23:
            style.Flags = static_cast<std::uint8_t>(style.Flags & ~TextStyle::Italic);
            break;
        case 24:
            style.Flags = static_cast<std::uint8_t>(style.Flags & ~TextStyle::Underline);
            break;
        case 27:
            style.Flags = static_cast<std::uint8_t>(style.Flags & ~TextStyle::Reverse);
            break;
        case 38:
            style.Foreground = extended(i);
            break;
        case 39:
            style.Foreground = kDefaultColour;
            break;
        case 48:
            style.Background = extended(i);
            break;
        case 49:
            style.Background = kDefaultColour;
            break;
        default:
            if (code >= 30 && code <= 37) {
                style.Foreground = PaletteColour(static_cast<unsigned>(code - 30));
            } else if (code >= 40 && code <= 47) {
                style.Background = PaletteColour(static_cast<unsigned>(code - 40));
            } else if (code >= 90 && code <= 97) {
                // The bright colours are the second half of the basic sixteen: 91 gives index 9,
                // bright red.
                style.Foreground = PaletteColour(static_cast<unsigned>(code - 90 + 8));
            } else if (code >= 100 && code <= 107) {
                style.Background = PaletteColour(static_cast<unsigned>(code - 100 + 8));
            }
            break; // blink, conceal, fonts and the rest: not shown
        }
    }
}

namespace {
// Relative luminance, from 0 for black to 1 for white. The channels are made linear before they
// are weighted, because sRGB values do not grow in proportion to light.
double Luminance(Colour c) {
    const auto channel = [](unsigned v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c >> 16 & 255) + 0.7152 * channel(c >> 8 & 255) + 0.0722 * channel(c & 255);
}

// From 1 for equal luminance to 21 for black and white; which colour comes first makes no
// difference.
double Contrast(Colour a, Colour b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

Colour Readable(Colour foreground, Colour background) {
    // 3:1 is the least contrast at which coloured text still reads as text.
    constexpr double kEnough = 3.0;
    if (Contrast(foreground, background) >= kEnough) {
        return foreground;
    }
    // Around 0.18, black and white contrast about equally with the background, at some 4.6:1.
    // Going towards the better of the two therefore reaches 3:1 by the last step at the latest.
    const bool darken = Luminance(background) > 0.18;
    Colour c = foreground;
    // Stops at the first step that is enough, to keep as much of the hue as possible. Yellow on
    // white has about 1.07:1; step 3 gives about 2.3 and step 4 about 3.04, so it ends as 153,
    // 153, 0.
    for (int step = 1; step <= 10 && Contrast(c, background) < kEnough; ++step) {
        const auto mix = [&](unsigned v) {
            const double t = step / 10.0;
            return static_cast<unsigned>(std::lround(darken ? v * (1 - t) : v + (255 - v) * t));
        };
        // Mixed from the original colour and not from the last result, so that step 10 is exactly
        // black or white.
        c = Rgb(mix(foreground >> 16 & 255), mix(foreground >> 8 & 255), mix(foreground & 255));
    }
    return c;
}

} // namespace lintrel::terminal
