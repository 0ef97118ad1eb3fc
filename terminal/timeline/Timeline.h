// SPDX-License-Identifier: GPL-3.0-or-later
// One timeline of several ports: the lines every port received, in the order
// their first bytes were read, each with its time and its port. Bounded by a
// byte budget, the oldest lines going first. Pure: no Qt.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

// What a view hears of a change. Indexes are those after the change.
struct TimelineChange {
    enum class Kind : std::uint8_t {
        Inserted, // Count lines now at Index (at the end, nearly always)
        Grown,    // the unfinished line at Index has more bytes
        Dropped,  // the first Count lines went: every index moved down by Count
        Cleared,  // every line went
        Sources,  // a source came, went or was renamed
    };
    Kind What = Kind::Inserted;
    std::size_t Index = 0;
    std::size_t Count = 0;
};

// A match of Find: in the shown text of a line, in bytes of its UTF-8.
struct TimelineMatch {
    std::size_t Line = 0;
    std::size_t Column = 0;
    std::size_t Length = 0;
    bool operator==(const TimelineMatch&) const = default;
};

// What a line shows: its bytes as UTF-8 where they are valid, otherwise each
// byte by the 8-bit code page; CSI and OSC escape sequences removed (an
// unfinished one at the end too: the rest may be on its way); every other
// control byte as <1B>.
std::string ShownLineText(std::string_view bytes);

class Timeline {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::uint64_t kDefaultBudget = 32ull * 1024 * 1024;
    // A line longer than this is cut, the rest going on as a line of its own:
    // one port that never ends a line cannot hold the others' memory.
    static constexpr std::size_t kMaxLineBytes = 16 * 1024;

    explicit Timeline(std::uint64_t budgetBytes = kDefaultBudget);

    // Sources: a port's terminal. Ids are never reused.
    std::uint32_t AddSource(std::string name);
    // The lines received from now on carry the new name; earlier ones keep theirs.
    void RenameSource(std::uint32_t source, std::string name);
    // Its lines stay, named as they were.
    void RemoveSource(std::uint32_t source);
    // The sources still there, in the order they came.
    std::vector<std::uint32_t> Sources() const;
    bool HasSource(std::uint32_t source) const;
    const std::string& SourceName(std::uint32_t source) const;
    // Its place in a palette: the lowest that no other source held when it came.
    std::uint32_t ColourIndex(std::uint32_t source) const;

    // A chunk `source` received, its first byte read at `firstByteAt`.
    void Received(std::uint32_t source, std::string_view bytes, Clock::time_point firstByteAt);
    void Clear();

    std::size_t Size() const { return lines_.size(); }
    // Lines dropped from the front since the start: index + Dropped() names a line for good.
    std::uint64_t Dropped() const { return dropped_; }
    // The bytes the lines hold now, without their endings.
    std::uint64_t Bytes() const { return bytes_; }
    std::uint64_t Budget() const { return budget_; }

    Clock::time_point LineTime(std::size_t index) const;
    std::uint32_t LineSource(std::size_t index) const;
    // The name the line's source had when the line began.
    const std::string& LineSourceName(std::size_t index) const;
    std::string_view LineBytes(std::size_t index) const;
    std::string LineText(std::size_t index) const { return ShownLineText(LineBytes(index)); }
    // Not ended yet: it grows as its source's bytes come.
    bool LineOpen(std::size_t index) const;

    // The next match of `pattern` in the shown texts from (line, column):
    // forward, the first starting at or after it; backward, the last starting
    // before it; wrapping round the ends. Lines that `shown` rejects are
    // passed over. Without `matchCase` ASCII letters match either case.
    std::optional<TimelineMatch> Find(std::string_view pattern, std::size_t line, std::size_t column,
                                      bool forward, bool matchCase,
                                      const std::function<bool(std::size_t line)>& shown = {}) const;

    // `<date> <time with ms>` of a moment: the caller's, so the core keeps no locale.
    using TimeFormat = std::function<std::string(Clock::time_point)>;
    // Lines [first, end) that `shown` accepts (all without it), each as
    // `<time>  <source name>  <text>` and CR LF, the log files' line ending.
    std::string SaveText(const TimeFormat& time, std::size_t first, std::size_t end,
                         const std::function<bool(std::size_t line)>& shown = {}) const;
    std::string SaveText(const TimeFormat& time) const { return SaveText(time, 0, Size()); }

    std::function<void(const TimelineChange&)> OnChanged;

private:
    // 16 bytes a line: its bytes are in the shared store, or, while it is
    // open, in its source's own buffer.
    struct Line {
        std::uint64_t Offset : 40; // in the store
        std::uint64_t Length : 23;
        std::uint64_t Open : 1;
        std::uint64_t Time : 48; // microseconds from epoch_, plus kTimeBias so that it sorts unsigned
        std::uint64_t Name : 16; // into names_
    };
    static_assert(sizeof(Line) == 16);
    // A name a source had: renaming makes a new one, so older lines keep theirs.
    struct Name {
        std::uint32_t Source;
        std::string Text;
    };
    struct Source {
        std::uint16_t Name = 0;
        std::uint32_t Colour = 0;
        bool Present = true;
        bool AfterCr = false; // the last chunk ended in CR: an LF next ends nothing
        bool Open = false;    // a line is unfinished
        std::uint64_t OpenTime = 0;
        std::string Pending; // the unfinished line's bytes
    };
    // The store: blocks of line bytes, each line in one block, a block freed
    // once every line in it went.
    struct Block {
        std::string Bytes;
        std::uint64_t Live = 0;
    };

    // A moment as a line's Time.
    std::uint64_t Stamp(Clock::time_point at);
    // Where a line of time `time` goes: after every line of its time or earlier.
    std::size_t InsertionPoint(std::uint64_t time) const;
    std::optional<std::size_t> OpenLineOf(std::uint32_t source) const;
    std::uint64_t Store(std::string_view bytes);
    void Close(Source& s, std::size_t index);
    void Trim();
    void Notify(TimelineChange::Kind what, std::size_t index, std::size_t count);
    Source& At(std::uint32_t source);
    const Source& At(std::uint32_t source) const;

    std::uint64_t budget_;
    std::deque<Line> lines_;
    std::vector<Source> sources_;
    std::vector<Name> names_;
    std::deque<Block> blocks_;
    std::uint64_t storeBase_ = 0; // the offset of blocks_.front()
    std::uint64_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    std::optional<std::int64_t> epoch_; // microseconds since the clock's epoch: the first line's time
};

} // namespace lintrel::terminal
