// SPDX-License-Identifier: GPL-3.0-or-later
// How long a test waits for something that should happen: long enough for a
// machine busy with other work and a sanitizer build, so that only a hang
// runs into it. A test that passes never waits this long.
#pragma once

#include <chrono>
#include <thread>

namespace lintrel::test {

inline constexpr std::chrono::seconds kPatience{60};
inline constexpr int kPatienceMs = 60000;

// Waits until `condition` holds, looking every millisecond; false when it
// still does not after `timeout`.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace lintrel::test
