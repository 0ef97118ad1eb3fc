// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log: its text, the view's spans over it, the time of each line
// and every received byte as it came. Each chunk is rendered once, by one
// rule, into all of them. The view switches (escape sequences, UTF-8,
// control bytes) are a way of showing the log, not part of it: changing one
// shows the whole log anew, re-derived from what was received. Pure: no Qt.
#pragma once

#include "terminal/log/Decorate.h"
#include "terminal/log/LineClock.h"
#include "terminal/log/LogStore.h"
#include "terminal/log/RawCapture.h"
#include "terminal/log/Render.h"
#include "terminal/text/CodePage1252.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lintrel::terminal {

// What changed in the log, for those who show or follow it.
struct LogChange {
    enum class Kind : std::uint8_t {
        Appended, // `Inserted` bytes at the end, at `Pos`
        Edited,   // `Removed` bytes at `Pos` became `Inserted` ones
        Cleared,
        Restyled, // the bytes stay; how they are shown changed from `Pos` on
    };
    Kind What = Kind::Appended;
    std::uint64_t Pos = 0;
    std::uint64_t Removed = 0;
    std::uint64_t Inserted = 0;
    // Appended: the text before it is shown otherwise from here on too (a
    // sequence that an earlier chunk left open ended).
    std::optional<std::uint64_t> RestyledFrom;
};

class ReceiveLog {
public:
    ReceiveLog();
    ReceiveLog(const ReceiveLog&) = delete;
    ReceiveLog& operator=(const ReceiveLog&) = delete;

    // A chunk at the end. `received`: from the port (kept raw), else echoed;
    // `header`: the clock header line, used with the Clock switch; `msOfDay`:
    // the time of the lines that begin in it.
    LogChange Add(std::string_view chunk, const RxSwitches& switches, std::string_view header,
                  std::optional<std::uint32_t> msOfDay, bool received);
    // The user's edit: `length` bytes at `pos` become `text`.
    LogChange Edit(std::uint64_t pos, std::uint64_t length, std::string_view text);
    LogChange Clear();
    // A new stream from the port: a LF first in it ends no CR.
    void Restart() { afterCr_ = false; }

    // How the log is shown. A change applies to the whole log: it is shown
    // anew in steps (RestyleStep) while it keeps growing.
    void SetOptions(const ViewOptions& options);
    const ViewOptions& Options() const { return options_; }
    bool Restyling() const { return restyle_.Active; }
    // Re-derives about `budget` received bytes; the change once done.
    std::optional<LogChange> RestyleStep(std::uint64_t budget);

    const LogStore& Store() const { return store_; }
    const SpanList& Spans() const { return spans_; }
    const LineTimes& Times() const { return times_; }
    const RawCapture& Raw() const { return raw_; }
    bool AtLineStart() const { return store_.Empty() || store_.EndsWithBreak(); }

    // What is shown of the bytes [from, to), character by character: `f(c,
    // start, end)` for each, with the bytes it stands for. Escape sequences
    // show nothing; a line break is '\r', '\n'.
    template <class F> void ForEachShown(std::uint64_t from, std::uint64_t to, F f) const;
    // Shown text as UTF-8, line breaks as CR LF.
    std::string ShownText(std::uint64_t from, std::uint64_t to) const;
    // The caret's steps, by shown characters: never into an escape sequence
    // or a character that several bytes stand for.
    std::uint64_t NextShown(std::uint64_t pos) const;
    std::uint64_t PreviousShown(std::uint64_t pos) const;

    // Where received byte `rawPos` stands in the log, if it is still there.
    std::optional<std::uint64_t> LogOffsetOfRaw(std::uint64_t rawPos) const;
    // The log's bytes that received bytes [rawStart, rawEnd) became.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> LogRangeOfRaw(std::uint64_t rawStart,
                                                                         std::uint64_t rawEnd) const;

    // Bytes held beside the store, for the memory figures.
    std::uint64_t OverheadBytes() const;

private:
    // Where a run of received (or echoed) bytes went in the log: enough to
    // render their view again.
    struct Body {
        std::uint64_t LogAt;
        std::uint64_t SourceAt; // in the raw capture, or in echoed_
        std::uint64_t RawAt;    // the raw capture's size before it: ordered, for lookups
        std::uint32_t SourceLength;
        std::uint32_t LogLength;
        bool Echo;
        bool HexInPlace;
        bool AfterCr;
    };
    void AddBody(const Body& body);
    // Where the run's first `logLength` bytes of text end in its source: the
    // source bytes whose text fits in them, and the CR state after them.
    std::uint32_t SourceOfText(const Body& body, std::uint64_t logLength, bool& afterCr,
                               std::uint64_t& textLength) const;
    std::string SourceBytes(const Body& body) const;
    // The run holding received byte `rawPos`.
    const Body* BodyOfRaw(std::uint64_t rawPos) const;
    struct Covering {
        ViewSpan::Kind What;
        std::uint64_t Start;
        std::uint64_t End;
    };
    // The span covering `pos`, if any.
    std::optional<Covering> SpanAt(std::uint64_t pos) const;

    // Longer runs are cut: a re-derived step never takes more than one.
    static constexpr std::uint32_t kMaxBody = 64 * 1024;

    LogStore store_;
    SpanList spans_;
    LineTimes times_;
    RawCapture raw_{store_};
    LogStore echoed_{false};
    std::deque<Body> bodies_;
    ViewOptions options_;
    ViewState view_;
    bool afterCr_ = false;
    bool bodyEndsCr_ = false; // the last run ended after a CR: only a run that knows it goes on from it
    struct Restyle {
        bool Active = false;
        std::size_t Next = 0;
        SpanList Spans;
        ViewState State;
    } restyle_;
};

template <class F> void ReceiveLog::ForEachShown(std::uint64_t from, std::uint64_t to, F f) const {
    to = std::min(to, store_.Size());
    if (from >= to) {
        return;
    }
    const std::string bytes = store_.Slice(from, to - from);
    const auto plain = [&](std::uint64_t p) {
        f(CodePageChar(static_cast<unsigned char>(bytes[static_cast<std::size_t>(p - from)])), p, p + 1);
    };
    std::size_t s = spans_.FirstEndingAfter(from);
    for (std::uint64_t p = from; p < to;) {
        if (s < spans_.Size() && spans_[s].Start <= p) {
            const SpanRef span = spans_[s++];
            const std::uint64_t end = std::min<std::uint64_t>(span.Start + span.Length, to);
            if (span.What == ViewSpan::Kind::Styled) {
                for (; p < end; ++p) {
                    plain(p);
                }
                continue;
            }
            // One character for all its bytes: shown whole, or not at all when cut at `from`.
            if (span.What == ViewSpan::Kind::Drawn && span.Start >= from) {
                for (const char32_t c : span.Text) {
                    f(c, span.Start, span.Start + span.Length);
                }
            }
            p = std::max(p, end);
            continue;
        }
        const std::uint64_t end = s < spans_.Size() ? std::min<std::uint64_t>(spans_[s].Start, to) : to;
        for (; p < end; ++p) {
            plain(p);
        }
    }
}

} // namespace lintrel::terminal
