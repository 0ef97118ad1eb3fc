// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/QtMainLoop.h"
#include "../support/Patience.h"
#include "WindowRig.h"

#include <QTimer>
#include <thread>

namespace lintrel::test {
namespace {

using namespace std::chrono_literals;

// Notifications posted from a worker, dispatched by Qt's loop a budget at a
// time: all of them, in order, with the loop turning in between, and an
// exception from a handler shown in the error box without losing the rest.
TEST(QtLoop, DispatchGivesWayBetweenBudgetsKeepsTheOrderAndSurvivesAThrowingHandler) {
    QtMainLoop loop;
    std::vector<std::uint32_t> seen;
    std::vector<std::size_t> seenAtTicks;
    auto window = serial::NotifyWindow::Create(loop, [&](serial::Notification& n) {
        seen.push_back(n.LParam);
        std::this_thread::sleep_for(1ms); // about eight fit in one budget
        if (n.LParam == 3) {
            throw std::runtime_error("handler failed");
        }
    });
    std::vector<Box> boxes;
    App()->ErrorBox = [&](const QString& title, const QString& text) { boxes.push_back({title, text}); };
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] { seenAtTicks.push_back(seen.size()); });
    tick.start();

    constexpr std::uint32_t kCount = 200;
    std::jthread worker([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            window->Post({serial::WM_COMM_MODEM, 0, i, nullptr});
        }
    });
    const bool all = QTest::qWaitFor([&] { return seen.size() == kCount; }, kPatienceMs);
    worker.join();
    App()->ErrorBox = nullptr;
    ASSERT_TRUE(all) << seen.size() << " dispatched";
    for (std::uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(seen[i], i);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "handler failed.");
    const bool turnedBetween = std::any_of(seenAtTicks.begin(), seenAtTicks.end(),
                                           [&](std::size_t n) { return n > 10 && n < kCount - 10; });
    EXPECT_TRUE(turnedBetween) << "timers ran while notifications were still queued";
    window->Destroy();
}

} // namespace
} // namespace lintrel::test
