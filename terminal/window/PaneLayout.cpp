// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/PaneLayout.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace lintrel::terminal {

namespace {

constexpr int kDeepest = 12;
constexpr int kLargestShare = 1'000'000; // pixels, summed by the splitter in an int

void Write(const PaneNode& node, std::string& out) {
    if (node.What == PaneNode::Kind::Pane) {
        out += '[';
        for (std::size_t i = 0; i < node.Tabs.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += node.Tabs[i] == kTimelineTab ? std::string("T") : std::to_string(node.Tabs[i]);
        }
        if (node.Current > 0) {
            out += '@' + std::to_string(node.Current);
        }
        out += ']';
        return;
    }
    out += node.What == PaneNode::Kind::Row ? "row(" : "col(";
    for (std::size_t i = 0; i < node.Parts.size(); ++i) {
        if (i > 0) {
            out += '|';
        }
        out += std::to_string(i < node.Shares.size() ? node.Shares[i] : 1) + ':';
        Write(node.Parts[i], out);
    }
    out += ')';
}

class Reader {
public:
    Reader(std::string_view text, int terminals) : text_(text), terminals_(terminals) {}

    std::optional<PaneNode> Node(int depth) {
        if (depth > kDeepest) {
            return std::nullopt;
        }
        if (Take('[')) {
            PaneNode pane;
            do {
                int tab = kTimelineTab;
                if (!Take('T')) {
                    const auto n = Number();
                    if (!n || *n >= terminals_) {
                        return std::nullopt;
                    }
                    tab = *n;
                }
                if (!seen_.insert(tab).second) {
                    return std::nullopt;
                }
                pane.Tabs.push_back(tab);
            } while (Take(','));
            if (Take('@')) {
                const auto n = Number();
                if (!n || *n >= static_cast<int>(pane.Tabs.size())) {
                    return std::nullopt;
                }
                pane.Current = *n;
            }
            return Take(']') ? std::optional(pane) : std::nullopt;
        }
        PaneNode split;
        if (Word("row(")) {
            split.What = PaneNode::Kind::Row;
        } else if (Word("col(")) {
            split.What = PaneNode::Kind::Column;
        } else {
            return std::nullopt;
        }
        do {
            const auto share = Number();
            if (!share || *share < 1 || *share > kLargestShare || !Take(':')) {
                return std::nullopt;
            }
            auto part = Node(depth + 1);
            if (!part) {
                return std::nullopt;
            }
            split.Shares.push_back(*share);
            split.Parts.push_back(std::move(*part));
        } while (Take('|'));
        if (!Take(')') || split.Parts.size() < 2) {
            return std::nullopt;
        }
        return split;
    }

    bool AtEnd() const { return at_ == text_.size(); }
    const std::set<int>& Seen() const { return seen_; }

private:
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view word) {
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }
    std::optional<int> Number() {
        int n = 0;
        const char* begin = text_.data() + at_;
        const auto [end, failed] = std::from_chars(begin, text_.data() + text_.size(), n);
        if (failed != std::errc() || n < 0) {
            return std::nullopt;
        }
        at_ += static_cast<std::size_t>(end - begin);
        return n;
    }

    std::string_view text_;
    int terminals_;
    std::size_t at_ = 0;
    std::set<int> seen_;
};

PaneNode& FirstPane(PaneNode& node) {
    return node.What == PaneNode::Kind::Pane ? node : FirstPane(node.Parts.front());
}

} // namespace

std::string LayoutText(const PaneNode& root) {
    std::string out;
    Write(root, out);
    return out;
}

std::optional<PaneNode> ParseLayout(std::string_view text, int terminals) {
    if (text.size() > 4096) {
        return std::nullopt;
    }
    Reader reader(text, terminals);
    auto root = reader.Node(0);
    if (!root || !reader.AtEnd()) {
        return std::nullopt;
    }
    for (int tab = 0; tab < terminals; ++tab) {
        if (!reader.Seen().contains(tab)) {
            FirstPane(*root).Tabs.push_back(tab);
        }
    }
    return root;
}

} // namespace lintrel::terminal
