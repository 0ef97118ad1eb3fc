// SPDX-License-Identifier: GPL-3.0-or-later
// A hang must not stall a whole run until an outer time-out, nameless: a test
// still running after its limit (LINTREL_TEST_WATCHDOG seconds, 120 by
// default) is named and its program ends as failed. Linked into every test
// program; it registers itself.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lintrel::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::string Running; // the test being watched, or empty
    Clock::time_point Since;
    std::chrono::seconds Limit{120};
};

class Watchdog final : public ::testing::EmptyTestEventListener {
public:
    Watchdog() {
        if (const char* limit = std::getenv("LINTREL_TEST_WATCHDOG")) {
            watch_->Limit = std::chrono::seconds(std::atoi(limit));
        }
        // Detached, with the state it shares: it must never hold up the end of the program.
        std::thread([watch = watch_] { Guard(*watch); }).detach();
    }

    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard lock(watch_->Mutex);
        watch_->Running = std::string(info.test_suite_name()) + "." + info.name();
        watch_->Since = Clock::now();
        watch_->Changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard lock(watch_->Mutex);
        watch_->Running.clear();
    }

private:
    static void Guard(Watch& watch) {
        std::unique_lock lock(watch.Mutex);
        for (;;) {
            watch.Changed.wait_for(lock, std::chrono::seconds(1));
            if (!watch.Running.empty() && watch.Limit.count() > 0 &&
                Clock::now() - watch.Since > watch.Limit) {
                std::fprintf(stderr,
                             "\n[ WATCHDOG ] %s still running after %lld s: it hangs; ended as failed\n",
                             watch.Running.c_str(), static_cast<long long>(watch.Limit.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
};

// gtest owns its listeners.
const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<Watchdog>().release());
    return true;
}();

} // namespace
} // namespace lintrel::test
