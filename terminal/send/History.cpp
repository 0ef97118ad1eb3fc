// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/send/History.h"

namespace lintrel::terminal {

// Keeps the sent texts with a cursor, `at_`, that is set only while a walk is on; Add and Restore
// clear it.
void TxHistory::Add(const std::string& text) {
    at_.reset();
    if (text.empty() || (!entries_.empty() && entries_.back() == text)) {
        return;
    }
    entries_.push_back(text);
    while (entries_.size() > kLimit) {
        entries_.pop_front();
    }
}

std::optional<std::string> TxHistory::Older(const std::string& current) {
    if (entries_.empty() || at_ == 0u) {
        return std::nullopt;
    }
    if (!at_) {
        draft_ = current;
        // One past the newest, so the decrement below lands on it: with 3 entries, index 2.
        at_ = entries_.size();
    }
    return entries_[--*at_];
}

std::optional<std::string> TxHistory::Newer() {
    if (!at_) {
        return std::nullopt;
    }
    if (++*at_ == entries_.size()) {
        at_.reset();
        return draft_;
    }
    return entries_[*at_];
}

void TxHistory::Restore(const std::vector<std::string>& entries) {
    entries_.clear();
    at_.reset();
    for (const std::string& e : entries) {
        // Going through Add applies the limit and drops repeats in a row.
        Add(e);
    }
}

} // namespace lintrel::terminal
