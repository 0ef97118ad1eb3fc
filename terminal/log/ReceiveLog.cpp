// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/ReceiveLog.h"

namespace lintrel::terminal {

ReceiveLog::ReceiveLog() = default;

LogChange ReceiveLog::Add(std::string_view chunk, const RxSwitches& switches, std::string_view header,
                          std::optional<std::uint32_t> msOfDay, bool received) {
    const bool afterCr = afterCr_;
    const bool atLineStart = AtLineStart();
    const std::uint64_t pos = store_.Size();
    std::size_t bodyAt = 0;
    std::size_t bodyEnd = 0;
    const std::string text =
        RenderReceived(chunk, switches, header, atLineStart, afterCr_, &bodyAt, &bodyEnd);
    LogChange change{LogChange::Kind::Appended, pos, 0, text.size(), std::nullopt};
    // While the whole log is shown anew, its end is shown with the rest once that is done.
    if (!restyle_.Active) {
        const ViewOfChunk view = ViewChunk(chunk, switches.HexInPlace, afterCr, options_, view_);
        if (view.PendingDone != ViewOfChunk::Settled::NothingPending) {
            change.RestyledFrom = spans_.PendingStart();
        }
        if (!view.Spans.empty() || view.PendingDone != ViewOfChunk::Settled::NothingPending) {
            spans_.Append(pos + bodyAt, view);
        }
    }
    Body body{pos + bodyAt,
              0,
              raw_.Size(),
              static_cast<std::uint32_t>(chunk.size()),
              static_cast<std::uint32_t>(bodyEnd - bodyAt),
              !received,
              switches.HexInPlace,
              afterCr};
    if (received) {
        body.SourceAt = raw_.Size();
        raw_.Add(chunk, pos + bodyAt, std::string_view(text).substr(bodyAt, bodyEnd - bodyAt),
                 switches.HexInPlace, afterCr);
    } else {
        body.SourceAt = echoed_.Size();
        echoed_.Append(chunk);
    }
    if (!chunk.empty()) {
        AddBody(body);
        bodyEndsCr_ = afterCr_;
    }
    if (msOfDay) {
        for (const std::size_t start : LineStartsIn(text, atLineStart)) {
            times_.Add(pos + start, *msOfDay);
        }
    }
    store_.Append(text);
    return change;
}

void ReceiveLog::AddBody(const Body& body) {
    if (!bodies_.empty()) {
        Body& last = bodies_.back();
        if (last.Echo == body.Echo && last.HexInPlace == body.HexInPlace && body.AfterCr == bodyEndsCr_ &&
            last.LogAt + last.LogLength == body.LogAt && last.SourceAt + last.SourceLength == body.SourceAt &&
            std::uint64_t{last.SourceLength} + body.SourceLength <= kMaxBody) {
            last.SourceLength += body.SourceLength;
            last.LogLength += body.LogLength;
            return;
        }
    }
    bodies_.push_back(body);
}

std::uint32_t ReceiveLog::SourceOfText(const Body& body, std::uint64_t logLength, bool& afterCr,
                                       std::uint64_t& textLength) const {
    const std::string bytes = SourceBytes(body);
    bool cr = body.AfterCr;
    std::uint64_t at = 0;
    std::uint32_t i = 0;
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::uint32_t width = RenderedWidth(b, cr, body.HexInPlace);
        if (at + width > logLength) {
            break;
        }
        at += width;
        cr = b == 13;
    }
    afterCr = cr;
    textLength = at;
    return i;
}

std::string ReceiveLog::SourceBytes(const Body& body) const {
    return body.Echo ? echoed_.Slice(body.SourceAt, body.SourceLength)
                     : raw_.Slice(body.SourceAt, body.SourceLength);
}

LogChange ReceiveLog::Edit(std::uint64_t pos, std::uint64_t length, std::string_view text) {
    raw_.BeforeLogEdit(pos);
    store_.Replace(pos, length, text);
    spans_.Edited(pos, length, text.size());
    times_.Edited(pos, length, text.size());
    // What the edit touched no longer stands in the log as it was rendered:
    // the runs keep their parts before and after it, and the rest is shown as it is now.
    auto it = std::partition_point(bodies_.begin(), bodies_.end(),
                                   [pos](const Body& b) { return b.LogAt + b.LogLength <= pos; });
    std::deque<Body> after;
    for (auto b = it; b != bodies_.end(); ++b) {
        const std::uint64_t end = b->LogAt + b->LogLength;
        if (b->LogAt >= pos + length && (length > 0 || b->LogAt >= pos)) {
            Body moved = *b;
            moved.LogAt = moved.LogAt - length + text.size();
            after.push_back(moved);
            continue;
        }
        if (b->LogAt < pos) {
            bool cr = false;
            std::uint64_t kept = 0;
            const std::uint32_t source = SourceOfText(*b, pos - b->LogAt, cr, kept);
            if (source > 0) {
                Body head = *b;
                head.SourceLength = source;
                head.LogLength = static_cast<std::uint32_t>(kept);
                after.push_back(head);
            }
        }
        if (end > pos + length) {
            // The part after the edit: from the first source byte whose text starts past it.
            bool cr = false;
            std::uint64_t skipped = 0;
            const std::uint64_t from = std::max(pos + length, b->LogAt) - b->LogAt;
            std::uint32_t source = SourceOfText(*b, from, cr, skipped);
            if (skipped < from) {
                // A byte's text straddles the edit's end: the tail starts after it.
                const std::string next = SourceBytes(*b).substr(source, 1);
                if (!next.empty()) {
                    skipped += RenderedWidth(static_cast<unsigned char>(next[0]), cr, b->HexInPlace);
                    cr = next[0] == '\r';
                    ++source;
                }
            }
            if (source < b->SourceLength && skipped < b->LogLength) {
                Body tail = *b;
                tail.SourceAt += source;
                if (!tail.Echo) {
                    tail.RawAt += source;
                }
                tail.SourceLength -= source;
                tail.LogAt = b->LogAt + skipped - length + text.size();
                tail.LogLength = static_cast<std::uint32_t>(b->LogLength - skipped);
                tail.AfterCr = cr;
                after.push_back(tail);
            }
        }
    }
    bodies_.erase(it, bodies_.end());
    for (const Body& b : after) {
        bodies_.push_back(b);
    }
    if (restyle_.Active) {
        restyle_ = Restyle{};
        restyle_.Active = true; // from the start again, over the runs as they are now
    }
    return {LogChange::Kind::Edited, pos, length, text.size(), std::nullopt};
}

LogChange ReceiveLog::Clear() {
    store_.Clear();
    spans_.Clear();
    times_.Clear();
    raw_.Clear();
    echoed_.Clear();
    std::deque<Body>().swap(bodies_);
    if (restyle_.Active) {
        // Nothing left to show anew; what comes is shown the new way.
        restyle_ = Restyle{};
        view_ = ViewState{};
    }
    return {LogChange::Kind::Cleared, 0, 0, 0, std::nullopt};
}

void ReceiveLog::SetOptions(const ViewOptions& options) {
    if (options == options_) {
        return;
    }
    options_ = options;
    restyle_ = Restyle{};
    restyle_.Active = true;
}

std::optional<LogChange> ReceiveLog::RestyleStep(std::uint64_t budget) {
    if (!restyle_.Active) {
        return std::nullopt;
    }
    std::uint64_t done = 0;
    while (restyle_.Next < bodies_.size() && done < budget) {
        const Body& body = bodies_[restyle_.Next++];
        const std::string bytes = SourceBytes(body);
        const ViewOfChunk view = ViewChunk(bytes, body.HexInPlace, body.AfterCr, options_, restyle_.State);
        restyle_.Spans.Append(body.LogAt, view);
        done += bytes.size() + 64; // a run costs something however short
    }
    if (restyle_.Next < bodies_.size()) {
        return std::nullopt;
    }
    spans_ = std::move(restyle_.Spans);
    view_ = std::move(restyle_.State);
    restyle_ = Restyle{};
    return LogChange{LogChange::Kind::Restyled, 0, 0, 0, std::nullopt};
}

std::string ReceiveLog::ShownText(std::uint64_t from, std::uint64_t to) const {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(to - std::min(to, from), 1u << 20)));
    ForEachShown(from, to, [&](char32_t c, std::uint64_t, std::uint64_t) { AppendUtf8(out, c); });
    return out;
}

std::optional<ReceiveLog::Covering> ReceiveLog::SpanAt(std::uint64_t pos) const {
    const std::size_t i = spans_.FirstEndingAfter(pos);
    if (i < spans_.Size() && spans_[i].Start <= pos) {
        const SpanRef span = spans_[i];
        return Covering{span.What, span.Start, span.Start + span.Length};
    }
    return std::nullopt;
}

std::uint64_t ReceiveLog::NextShown(std::uint64_t pos) const {
    const std::uint64_t size = store_.Size();
    const auto pastHidden = [&](std::uint64_t p) {
        for (auto span = SpanAt(p); p < size && span && span->What == ViewSpan::Kind::Hidden;
             span = SpanAt(p)) {
            p = span->End;
        }
        return std::min(p, size);
    };
    std::uint64_t p = pastHidden(pos);
    if (p >= size) {
        return size;
    }
    if (const auto span = SpanAt(p); span && span->What == ViewSpan::Kind::Drawn) {
        p = span->End;
    } else if (p + 1 < size && store_.At(p) == '\r' && store_.At(p + 1) == '\n') {
        p += 2;
    } else {
        ++p;
    }
    return std::min(p, size);
}

std::uint64_t ReceiveLog::PreviousShown(std::uint64_t pos) const {
    std::uint64_t p = std::min(pos, store_.Size());
    for (auto span = p > 0 ? SpanAt(p - 1) : std::nullopt; span && span->What == ViewSpan::Kind::Hidden;
         span = p > 0 ? SpanAt(p - 1) : std::nullopt) {
        p = span->Start;
    }
    if (p == 0) {
        return 0;
    }
    if (const auto span = SpanAt(p - 1); span && span->What == ViewSpan::Kind::Drawn) {
        return span->Start;
    }
    if (p >= 2 && store_.At(p - 2) == '\r' && store_.At(p - 1) == '\n') {
        return p - 2;
    }
    return p - 1;
}

const ReceiveLog::Body* ReceiveLog::BodyOfRaw(std::uint64_t rawPos) const {
    auto it = std::partition_point(bodies_.begin(), bodies_.end(), [rawPos](const Body& b) {
        return b.RawAt + (b.Echo ? 0 : b.SourceLength) <= rawPos;
    });
    for (; it != bodies_.end() && it->Echo; ++it) {
    }
    if (it == bodies_.end() || it->SourceAt > rawPos) {
        return nullptr; // edited away
    }
    return &*it;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ReceiveLog::LogRangeOfRaw(std::uint64_t rawStart,
                                                                                 std::uint64_t rawEnd) const {
    const Body* body = BodyOfRaw(rawStart);
    if (!body) {
        return std::nullopt;
    }
    const std::uint64_t bodyEnd = body->SourceAt + body->SourceLength;
    const std::string bytes = raw_.Slice(body->SourceAt, std::min(rawEnd, bodyEnd) - body->SourceAt);
    std::uint64_t at = body->LogAt;
    std::uint64_t start = at;
    bool cr = body->AfterCr;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (body->SourceAt + i == rawStart) {
            start = at;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        at += RenderedWidth(b, cr, body->HexInPlace);
        cr = b == 13;
    }
    if (body->SourceAt + bytes.size() == rawStart) {
        start = at;
    }
    if (rawEnd > bodyEnd) {
        at = body->LogAt +
             body->LogLength; // the rest went into the log elsewhere: the match ends with the run
    }
    return std::pair{start, std::max(at, start)};
}

std::optional<std::uint64_t> ReceiveLog::LogOffsetOfRaw(std::uint64_t rawPos) const {
    if (const auto range = LogRangeOfRaw(rawPos, rawPos)) {
        return range->first;
    }
    return std::nullopt;
}

std::uint64_t ReceiveLog::OverheadBytes() const {
    return bodies_.size() * sizeof(Body) + raw_.OwnBytes() + raw_.Pieces() * 32 + echoed_.Size() +
           spans_.Size() * 16;
}

} // namespace lintrel::terminal
