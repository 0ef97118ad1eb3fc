// SPDX-License-Identifier: GPL-3.0-or-later
// How the view shows received text beside the text the log stores: colours
// from escape sequences, UTF-8 characters, visible control bytes. The log
// keeps its bytes as they are rendered; these spans say how the view draws
// them. Pure functions over bytes: no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace lintrel::terminal {

// A colour as 0xFFRRGGBB, or 0 for the view's own.
using Colour = std::uint32_t;
inline constexpr Colour kDefaultColour = 0;
inline constexpr Colour Rgb(unsigned r, unsigned g, unsigned b) {
    return 0xFF000000u | (r & 255u) << 16 | (g & 255u) << 8 | (b & 255u);
}

struct TextStyle {
    enum Flag : std::uint8_t { Bold = 1, Faint = 2, Italic = 4, Underline = 8, Reverse = 16, Marker = 32 };
    Colour Foreground = kDefaultColour;
    Colour Background = kDefaultColour;
    std::uint8_t Flags = 0;
    bool Plain() const { return Foreground == kDefaultColour && Background == kDefaultColour && Flags == 0; }
    bool operator==(const TextStyle&) const = default;
};

// A stretch of rendered text drawn otherwise than byte by byte.
struct ViewSpan {
    enum class Kind : std::uint8_t {
        Styled, // the bytes as they are, in Style
        Hidden, // not drawn, no width (an escape sequence)
        Drawn,  // Text in Style stands for all of the span's bytes
    };
    std::uint64_t Start = 0; // offset in the rendered text
    std::uint32_t Length = 0;
    Kind What = Kind::Styled;
    // A sequence the chunk ended in the middle of: what becomes of it is known
    // with the next chunk (ViewOfChunk::PendingDone).
    bool Pending = false;
    TextStyle Style;
    std::u32string Text;     // Drawn
    std::u32string Fallback; // Pending: drawn instead if the sequence breaks; empty: shown as rendered
    bool operator==(const ViewSpan&) const = default;
};

struct ViewOptions {
    bool Ansi = false;         // escape sequences: SGR colours, every other sequence hidden
    bool Utf8 = false;         // bytes 128 to 255 read as UTF-8
    bool ShowControls = false; // control bytes as <02>, dim
    bool Any() const { return Ansi || Utf8 || ShowControls; }
    bool operator==(const ViewOptions&) const = default;
};

// What carries from chunk to chunk: the SGR style in force and a sequence
// not yet complete.
struct ViewState {
    TextStyle Style;
    std::string Partial;   // the raw bytes of an unfinished sequence
    bool InEscape = false; // Partial is an escape sequence (else UTF-8)
};

struct ViewOfChunk {
    // The last chunk's pending spans: true: the sequence completed (they stay
    // as they are, no longer pending); false: it broke (each becomes its
    // Fallback, or is shown as rendered). Unset when nothing was pending.
    enum class Settled : std::uint8_t { NothingPending, Completed, Broken };
    Settled PendingDone = Settled::NothingPending;
    std::vector<ViewSpan> Spans; // over the chunk's rendered text, in order, not overlapping
};

// The spans for one chunk's text as RenderBytes(chunk, hexInPlace, afterCr)
// renders it (afterCr as it stood before the chunk).
ViewOfChunk ViewChunk(std::string_view chunk, bool hexInPlace, bool afterCr, const ViewOptions& options,
                      ViewState& state);

// A stored span as the view reads it.
struct SpanRef {
    std::uint64_t Start;
    std::uint32_t Length;
    ViewSpan::Kind What;
    bool Pending;
    const TextStyle& Style;
    const std::u32string& Text;
};

// The spans of the whole log, by offset in the log's text, as the view keeps
// them: chunks' spans appended, settled when a pending sequence ends, moved
// or dropped when the user edits the log. Each is held in 24 bytes, its style
// and text kept once for all the spans that share them: a coloured log has a
// span every few bytes.
class SpanList {
public:
    void Append(std::uint64_t base, const ViewOfChunk& view);
    void Clear();
    // `removed` bytes at `pos` became `inserted` ones: spans touching them go.
    void Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);
    bool Empty() const { return spans_.empty(); }
    std::size_t Size() const { return spans_.size(); }
    // Where the spans still pending begin, if any are.
    std::optional<std::uint64_t> PendingStart() const;
    // The first span that ends after `pos`; its index, or Size().
    std::size_t FirstEndingAfter(std::uint64_t pos) const;
    SpanRef operator[](std::size_t i) const {
        const Stored& s = spans_[i];
        return {s.Start,          static_cast<std::uint32_t>(s.Length), s.Kind(), s.Pending != 0,
                styles_[s.Style], texts_[s.Pending ? 0 : s.Text]};
    }

private:
    // 16 bytes: a log of a terabyte, spans of up to 16 MB (a chunk's are a few kilobytes).
    struct Stored {
        std::uint64_t Start : 40;
        std::uint64_t Length : 24;
        std::uint32_t Style;     // into styles_
        std::uint32_t Text : 29; // into texts_: what a Drawn span draws; a pending one's fallback (0: none)
        std::uint32_t What : 2;  // ViewSpan::Kind
        std::uint32_t Pending : 1;
        ViewSpan::Kind Kind() const { return static_cast<ViewSpan::Kind>(What); }
    };
    static_assert(sizeof(Stored) == 16);
    std::uint32_t StyleIndex(const TextStyle& style);
    std::uint32_t TextIndex(const std::u32string& text);

    std::deque<Stored> spans_;
    std::vector<TextStyle> styles_{TextStyle{}};
    std::map<std::tuple<Colour, Colour, std::uint8_t>, std::uint32_t> styleIndex_;
    std::array<std::uint32_t, 4> recentStyles_{};
    std::size_t nextRecent_ = 0;
    std::vector<std::u32string> texts_{std::u32string{}};
    std::map<std::u32string, std::uint32_t> textIndex_;
};

// Applies one SGR parameter string ("0;32", "38;5;208", "38:2::1:2:3") to a style.
void ApplySgr(std::string_view parameters, TextStyle& style);

// The 256-colour palette (0-15 the usual 16 colours).
Colour PaletteColour(unsigned index);

// A colour that reads on `background`: kept when it contrasts enough,
// otherwise moved towards black or white until it does.
Colour Readable(Colour foreground, Colour background);

} // namespace lintrel::terminal
