// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/LogStore.h"

#include <gtest/gtest.h>

#include <random>

namespace lintrel::test {
namespace {

using terminal::LogStore;

// The line starts of a text, found apart from the store's own index.
std::vector<std::uint64_t> LineStarts(const std::string& text) {
    std::vector<std::uint64_t> starts{0};
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        starts.push_back(at + 2);
    }
    return starts;
}

void ExpectSame(const LogStore& store, const std::string& model) {
    ASSERT_EQ(store.Size(), model.size());
    ASSERT_TRUE(store.Bytes() == model);
    // Line by line, but with one assertion at the end: one per line made this
    // test crawl under the sanitizers.
    std::size_t line = 0;
    std::size_t wrong = std::string::npos;
    for (std::size_t start = 0;; ++line) {
        const std::size_t at = model.find("\r\n", start);
        const std::size_t end = at == std::string::npos ? model.size() : at;
        if (wrong == std::string::npos && (line >= store.LineCount() || store.LineStart(line) != start ||
                                           store.LineLength(line) != end - start)) {
            wrong = line;
        }
        if (at == std::string::npos) {
            break;
        }
        start = at + 2;
    }
    ASSERT_EQ(wrong, std::string::npos) << "line " << wrong << " starts or ends elsewhere";
    ASSERT_EQ(store.LineCount(), line + 1);
}

TEST(LogStore, EditsAnywhereKeepBytesAndLinesRight) {
    std::mt19937 random(20261215);
    const auto pick = [&random](std::size_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound)(random);
    };
    // Random text drawn once; each edit takes a random stretch of it. (Drawing
    // every byte anew made this test crawl under the sanitizers.)
    const char alphabet[] = {'a', 'b', '\r', '\n', ' ', '\0', '\xFF'};
    std::string pool;
    while (pool.size() < 400000) {
        if (pick(3) == 0) {
            pool += "\r\n";
        } else {
            pool += alphabet[pick(6)];
        }
    }
    const auto text = [&](std::size_t size) { return pool.substr(pick(pool.size() - size), size); };

    LogStore store;
    std::string model;
    std::size_t largest = 0;
    for (int step = 0; step < 3000; ++step) {
        const auto kind = pick(9);
        if (kind < 6) { // a received chunk, or a header line
            const std::string chunk = text(pick(kind < 4 ? 3000 : 100));
            model += chunk;
            EXPECT_EQ(store.Append(chunk), model.size());
        } else if (kind < 8) { // the user types or deletes somewhere
            const std::size_t pos = pick(model.size());
            const std::size_t length = pick(std::min<std::size_t>(model.size() - pos, 50));
            const std::string typed = text(pick(8));
            model.replace(pos, length, typed);
            store.Replace(pos, length, typed);
        } else if (step % 50 == 0) { // a paste big enough to split pieces
            const std::size_t pos = pick(model.size());
            const std::string big = text(150000);
            model.insert(pos, big);
            store.Replace(pos, 0, big);
        } else if (step % 50 == 25) { // a big cut
            const std::size_t pos = pick(model.size());
            const std::size_t length = pick(std::min<std::size_t>(model.size() - pos, 150000));
            model.erase(pos, length);
            store.Replace(pos, length, "");
        }
        largest = std::max<std::size_t>(largest, model.size());
        if (step % 100 == 0 || step == 2999) {
            ExpectSame(store, model);
            const auto starts = LineStarts(model);
            for (int probe = 0; probe < 20 && !model.empty(); ++probe) {
                const std::size_t pos = pick(model.size());
                const auto expected =
                    std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin() - 1;
                ASSERT_EQ(store.LineOf(pos), static_cast<std::size_t>(expected));
                ASSERT_EQ(store.At(pos), model[pos]);
            }
        }
    }
    EXPECT_GT(largest, 4u * 64 * 1024) << "the log spanned several pieces";
    store.Clear();
    ExpectSame(store, "");
}

TEST(LogStore, HoldsAboutOneByteOfMemoryPerByteOfLog) {
    LogStore store;
    const std::string line(78, 'x');
    for (int i = 0; i < 100000; ++i) {
        store.Append(line + "\r\n");
    }
    const double perByte = static_cast<double>(store.Footprint()) / static_cast<double>(store.Size());
    EXPECT_LT(perByte, 1.2);
}

} // namespace
} // namespace lintrel::test
