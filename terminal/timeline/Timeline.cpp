// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/timeline/Timeline.h"

#include "terminal/log/Render.h"
#include "terminal/text/CodePage1252.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace lintrel::terminal {

namespace {

// A store block: big enough that the tail a line that does not fit leaves
// unused stays small beside it.
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kMaxNames = 0xFFFF;
// The offsets of the store wrap round before this; lines' offsets move down first.
constexpr std::uint64_t kRebaseAt = std::uint64_t{1} << 39;
constexpr std::int64_t kTimeBias = std::int64_t{1} << 47;
// The fields of a line, for storing in them what is known to fit.
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << 23) - 1;
constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << 48) - 1;

void AppendHex(std::string& out, unsigned char b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '<';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += '>';
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The length of the valid UTF-8 sequence at the start of `s`, and its
// character; 0 when none starts there.
std::size_t Utf8At(std::string_view s, char32_t& c) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t length = 0;
    char32_t least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
        least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        c = c << 6 | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Where the escape sequence at `i` (an ESC) ends: past its last byte, or
// s.size() when it is not finished; nullopt when none is there.
std::optional<std::size_t> EscapeEnd(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size()) {
        return s.size(); // an ESC last: the rest may come
    }
    std::size_t j = i + 2;
    if (s[i + 1] == '[') {
        while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F) {
            ++j;
        }
        while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) {
            ++j;
        }
        if (j == s.size()) {
            return j;
        }
        if (s[j] >= 0x40 && s[j] <= 0x7E) {
            return j + 1;
        }
        return std::nullopt;
    }
    if (s[i + 1] == ']') {
        for (; j < s.size(); ++j) {
            if (s[j] == '\a') {
                return j + 1;
            }
            if (s[j] == '\x1B' && j + 1 < s.size() && s[j + 1] == '\\') {
                return j + 2;
            }
        }
        return j;
    }
    return std::nullopt;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string text, bool matchCase) {
    if (!matchCase) {
        std::transform(text.begin(), text.end(), text.begin(), Lower);
    }
    return text;
}

} // namespace

std::string ShownLineText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t column = 0; // in characters: a tab goes on to the next multiple of eight
    const auto hex = [&](unsigned char b) {
        AppendHex(out, b);
        column += 4;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            if (const auto end = EscapeEnd(bytes, i)) {
                i = *end;
                continue;
            }
        }
        if (b == '\t') {
            const std::size_t to = (column / 8 + 1) * 8;
            out.append(to - column, ' ');
            column = to;
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (IsControl(b)) {
                hex(b);
            } else {
                out += static_cast<char>(b);
                ++column;
            }
            ++i;
            continue;
        }
        char32_t c = 0;
        if (const std::size_t length = Utf8At(bytes.substr(i), c)) {
            if (IsControl(c)) {
                for (std::size_t k = 0; k < length; ++k) {
                    hex(static_cast<unsigned char>(bytes[i + k]));
                }
            } else {
                out.append(bytes.substr(i, length));
                ++column;
            }
            i += length;
            continue;
        }
        // Not UTF-8: the byte as the code page has it (its five undefined bytes are controls).
        const char32_t page = CodePageChar(b);
        if (IsControl(page)) {
            hex(b);
        } else {
            AppendUtf8(out, page);
            ++column;
        }
        ++i;
    }
    return out;
}

Timeline::Timeline(std::uint64_t budgetBytes) : budget_(budgetBytes) {}

Timeline::Source& Timeline::At(std::uint32_t source) {
    if (source >= sources_.size()) {
        throw std::out_of_range("no such timeline source");
    }
    return sources_[source];
}

const Timeline::Source& Timeline::At(std::uint32_t source) const {
    if (source >= sources_.size()) {
        throw std::out_of_range("no such timeline source");
    }
    return sources_[source];
}

std::uint32_t Timeline::AddSource(std::string name) {
    std::vector<bool> taken;
    for (const Source& s : sources_) {
        if (s.Present) {
            taken.resize(std::max<std::size_t>(taken.size(), s.Colour + 1));
            taken[s.Colour] = true;
        }
    }
    Source s;
    s.Colour = static_cast<std::uint32_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
    const auto id = static_cast<std::uint32_t>(sources_.size());
    if (names_.size() >= kMaxNames) {
        throw std::length_error("too many timeline sources");
    }
    s.Name = static_cast<std::uint16_t>(names_.size());
    names_.push_back({id, std::move(name)});
    sources_.push_back(std::move(s));
    Notify(TimelineChange::Kind::Sources, 0, 0);
    return id;
}

void Timeline::RenameSource(std::uint32_t source, std::string name) {
    Source& s = At(source);
    if (names_[s.Name].Text == name) {
        return;
    }
    if (names_.size() < kMaxNames) {
        s.Name = static_cast<std::uint16_t>(names_.size());
        names_.push_back({source, std::move(name)});
    } else {
        names_[s.Name].Text = std::move(name); // out of names: earlier lines take the new one too
    }
    // The unfinished line came from the port as it was.
    if (const auto open = OpenLineOf(source)) {
        Close(s, *open);
    }
    Notify(TimelineChange::Kind::Sources, 0, 0);
}

void Timeline::RemoveSource(std::uint32_t source) {
    Source& s = At(source);
    if (!s.Present) {
        return;
    }
    if (const auto open = OpenLineOf(source)) {
        Close(s, *open);
    }
    s.Present = false;
    std::string().swap(s.Pending);
    Notify(TimelineChange::Kind::Sources, 0, 0);
}

std::vector<std::uint32_t> Timeline::Sources() const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].Present) {
            out.push_back(i);
        }
    }
    return out;
}

bool Timeline::HasSource(std::uint32_t source) const {
    return source < sources_.size() && sources_[source].Present;
}

const std::string& Timeline::SourceName(std::uint32_t source) const {
    return names_[At(source).Name].Text;
}

std::uint32_t Timeline::ColourIndex(std::uint32_t source) const {
    return At(source).Colour;
}

std::uint64_t Timeline::Stamp(Clock::time_point at) {
    const std::int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    if (!epoch_) {
        epoch_ = us;
    }
    return static_cast<std::uint64_t>(std::clamp(us - *epoch_, -kTimeBias, kTimeBias - 1) + kTimeBias);
}

Timeline::Clock::time_point Timeline::LineTime(std::size_t index) const {
    const std::int64_t us = epoch_.value_or(0) + static_cast<std::int64_t>(lines_[index].Time) - kTimeBias;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(us)));
}

std::uint32_t Timeline::LineSource(std::size_t index) const {
    return names_[lines_[index].Name].Source;
}

const std::string& Timeline::LineSourceName(std::size_t index) const {
    return names_[lines_[index].Name].Text;
}

bool Timeline::LineOpen(std::size_t index) const {
    return lines_[index].Open != 0;
}

std::string_view Timeline::LineBytes(std::size_t index) const {
    const Line& line = lines_[index];
    if (line.Open) {
        return sources_[names_[line.Name].Source].Pending;
    }
    if (line.Length == 0) {
        return {};
    }
    const std::uint64_t at = line.Offset - storeBase_;
    return std::string_view(blocks_[at / kBlock].Bytes).substr(at % kBlock, line.Length);
}

std::size_t Timeline::InsertionPoint(std::uint64_t time) const {
    if (lines_.empty() || lines_.back().Time <= time) {
        return lines_.size();
    }
    return static_cast<std::size_t>(
        std::upper_bound(lines_.begin(), lines_.end(), time,
                         [](std::uint64_t t, const Line& line) { return t < line.Time; }) -
        lines_.begin());
}

std::optional<std::size_t> Timeline::OpenLineOf(std::uint32_t source) const {
    const Source& s = At(source);
    if (!s.Open) {
        return std::nullopt;
    }
    auto it = std::lower_bound(lines_.begin(), lines_.end(), s.OpenTime,
                               [](const Line& line, std::uint64_t t) { return line.Time < t; });
    for (; it != lines_.end() && it->Time == s.OpenTime; ++it) {
        if (it->Open && names_[it->Name].Source == source) {
            return static_cast<std::size_t>(it - lines_.begin());
        }
    }
    return std::nullopt;
}

std::uint64_t Timeline::Store(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    if (blocks_.empty() || blocks_.back().Bytes.size() + bytes.size() > kBlock) {
        blocks_.emplace_back();
        blocks_.back().Bytes.reserve(kBlock);
    }
    Block& block = blocks_.back();
    const std::uint64_t offset = storeBase_ + (blocks_.size() - 1) * kBlock + block.Bytes.size();
    block.Bytes.append(bytes);
    block.Live += bytes.size();
    return offset;
}

void Timeline::Close(Source& s, std::size_t index) {
    Line& line = lines_[index];
    line.Offset = Store(s.Pending) & kOffsetMask;
    line.Open = 0;
    s.Pending.clear();
    s.Open = false;
}

void Timeline::Received(std::uint32_t source, std::string_view bytes, Clock::time_point firstByteAt) {
    Source& s = At(source);
    if (bytes.empty() || !s.Present) {
        return;
    }
    const std::uint64_t time = Stamp(firstByteAt);
    // The line continued from the last chunk, told as grown; the line bytes go to now.
    std::optional<std::size_t> continued = OpenLineOf(source);
    std::optional<std::size_t> open = continued;
    // New lines are told in runs of neighbours.
    std::size_t runAt = 0;
    std::size_t runCount = 0;
    const auto flush = [&] {
        if (runCount != 0) {
            Notify(TimelineChange::Kind::Inserted, runAt, runCount);
            runCount = 0;
        }
    };
    const auto startLine = [&](std::uint64_t at) {
        const std::size_t where = InsertionPoint(at);
        if (runCount != 0 && where == runAt + runCount) {
            ++runCount;
        } else {
            flush();
            runAt = where;
            runCount = 1;
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(where),
                      Line{0, 0, 1, at & kTimeMask, static_cast<std::uint64_t>(s.Name)});
        if (continued && *continued >= where) {
            ++*continued; // only when the clock went back
        }
        s.Open = true;
        s.OpenTime = at;
        open = where;
    };
    const auto add = [&](std::string_view piece) {
        if (!open) {
            startLine(time);
        }
        for (;;) {
            const std::size_t take = std::min(piece.size(), kMaxLineBytes - s.Pending.size());
            s.Pending.append(piece.substr(0, take));
            lines_[*open].Length = s.Pending.size() & kLengthMask;
            bytes_ += take;
            piece.remove_prefix(take);
            if (piece.empty()) {
                return;
            }
            // Cut: the rest goes on in a line of the same time.
            const std::uint64_t cutTime = lines_[*open].Time;
            Close(s, *open);
            startLine(cutTime);
        }
    };
    std::size_t pos = 0;
    if (s.AfterCr && bytes.front() == '\n') {
        pos = 1; // the LF of a CR LF
    }
    s.AfterCr = false;
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        add(bytes.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) {
            break; // unfinished: it grows with the next chunk
        }
        Close(s, *open);
        open.reset();
        pos = end + 1;
        if (bytes[end] == '\r') {
            if (pos < bytes.size() && bytes[pos] == '\n') {
                ++pos;
            } else if (pos == bytes.size()) {
                s.AfterCr = true;
            }
        }
    }
    flush();
    if (continued) {
        Notify(TimelineChange::Kind::Grown, *continued, 0);
    }
    Trim();
}

void Timeline::Trim() {
    std::size_t count = 0;
    while (bytes_ > budget_ && !lines_.empty()) {
        const Line& line = lines_.front();
        if (line.Open) {
            // Its source's next bytes begin a line of their own.
            Source& s = sources_[names_[line.Name].Source];
            s.Pending.clear();
            s.Open = false;
        } else if (line.Length != 0) {
            blocks_[(line.Offset - storeBase_) / kBlock].Live -= line.Length;
        }
        bytes_ -= line.Length;
        lines_.pop_front();
        ++dropped_;
        ++count;
    }
    while (blocks_.size() > 1 && blocks_.front().Live == 0) {
        blocks_.pop_front();
        storeBase_ += kBlock;
    }
    if (storeBase_ >= kRebaseAt) {
        for (Line& line : lines_) {
            if (!line.Open && line.Length != 0) {
                line.Offset = (line.Offset - storeBase_) & kOffsetMask;
            }
        }
        storeBase_ = 0;
    }
    if (count != 0) {
        Notify(TimelineChange::Kind::Dropped, 0, count);
    }
}

void Timeline::Clear() {
    dropped_ += lines_.size();
    std::deque<Line>().swap(lines_);
    std::deque<Block>().swap(blocks_);
    storeBase_ = 0;
    bytes_ = 0;
    for (Source& s : sources_) {
        s.Open = false;
        s.Pending.clear();
    }
    Notify(TimelineChange::Kind::Cleared, 0, 0);
}

void Timeline::Notify(TimelineChange::Kind what, std::size_t index, std::size_t count) {
    if (OnChanged) {
        OnChanged(TimelineChange{what, index, count});
    }
}

std::optional<TimelineMatch> Timeline::Find(std::string_view pattern, std::size_t line, std::size_t column,
                                            bool forward, bool matchCase,
                                            const std::function<bool(std::size_t)>& shown) const {
    const std::size_t n = lines_.size();
    if (pattern.empty() || n == 0) {
        return std::nullopt;
    }
    if (line >= n) {
        line = forward ? 0 : n - 1;
        column = forward ? 0 : std::string::npos;
    }
    const std::string wanted = Folded(std::string(pattern), matchCase);
    // Every line once, the first twice: after its start, then (wrapped round) before it.
    for (std::size_t k = 0; k <= n; ++k) {
        const std::size_t li = forward ? (line + k) % n : (line + n - k % n) % n;
        if (shown && !shown(li)) {
            continue;
        }
        const std::string text = Folded(LineText(li), matchCase);
        // Starts allowed in this pass: [low, high).
        std::size_t low = 0;
        std::size_t high = std::string::npos;
        if (k == 0) {
            (forward ? low : high) = column;
        } else if (k == n) {
            (forward ? high : low) = column;
        }
        std::optional<std::size_t> hit;
        for (std::size_t at = text.find(wanted, low); at != std::string::npos && at < high;
             at = text.find(wanted, at + 1)) {
            hit = at;
            if (forward) {
                break;
            }
        }
        if (hit) {
            return TimelineMatch{li, *hit, wanted.size()};
        }
    }
    return std::nullopt;
}

std::string Timeline::SaveText(const TimeFormat& time, std::size_t first, std::size_t end,
                               const std::function<bool(std::size_t)>& shown) const {
    // Each line as shown, not its bytes: one file holds several ports with
    // their names and times, to be read; escape sequences and control bytes
    // would garble it, and any byte that is not UTF-8 text would make the
    // whole file undecodable. The exact bytes are each port's own Save Log.
    std::string out;
    end = std::min(end, lines_.size());
    for (std::size_t i = first; i < end; ++i) {
        if (shown && !shown(i)) {
            continue;
        }
        out += time(LineTime(i));
        out += "  ";
        out += LineSourceName(i);
        out += "  ";
        out += LineText(i);
        out += kCrLf;
    }
    return out;
}

} // namespace lintrel::terminal
