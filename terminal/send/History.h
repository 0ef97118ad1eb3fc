// SPDX-License-Identifier: GPL-3.0-or-later
// The texts sent from the transmit box, newest last, and a walk through them.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lintrel::terminal {

class TxHistory {
public:
    static constexpr std::size_t kLimit = 100;

    // A text sent: kept once however often it is sent in a row; the oldest goes beyond the limit.
    // Ends a walk.
    void Add(const std::string& text);
    // One step back (older) or forward (newer) from where the walk stands.
    // `current` is the box's text, kept as the draft when a walk starts and
    // given back when the walk comes forward past the newest. None: no step.
    std::optional<std::string> Older(const std::string& current);
    std::optional<std::string> Newer();

    std::vector<std::string> Entries() const { return {entries_.begin(), entries_.end()}; }
    void Restore(const std::vector<std::string>& entries);

private:
    std::deque<std::string> entries_;
    std::optional<std::size_t> at_; // walking: the entry shown
    std::string draft_;
};

} // namespace lintrel::terminal
