// SPDX-License-Identifier: GPL-3.0-or-later
#include "../support/WorkerRig.h"

#include <atomic>
#include <thread>

namespace lintrel::test {
namespace {

using serial::TReadThread;
using serial::sim::Op;
using namespace serial;

// Runs TReadThread against a simulated port and checks what reaches its owner. WorkerRig supplies
// the port, the close event that stops the reader, the window that takes its notifications, and
// the loop that dispatches them into rig.rec, where the assertions look. A test prepares the port,
// starts the reader, feeds it data or events, and runs the loop until the record is long enough.
// To show that nothing more was posted, several tests wait for the thread to end and then run the
// loop for another 20 ms. The rig is declared before its reader, so the reader is destroyed first.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 256 term shifts each block of 256 bytes by one: index 0 gives 0, index 256 gives
        // 1 and index 2048 gives 8. Without it the bytes would repeat every 256, and two swapped
        // chunks of 2048 would look the same.
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

TEST(Reader, StopComesBeforeLineEventsAndLineEventsBeforeData) {
    struct Case {
        const char* name;
        bool stop;
        bool events;
        bool data;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"events and data", false, true, true, {"error:8", "modem:8", "data:abc"}},
        {"stop, events and data", true, true, true, {}},
        {"stop and data", true, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        auto reader = rig.Make<TReadThread>();
        // With the waits paused, everything raised below is pending before the reader can act on
        // any of it. The order in the record then comes from the reader's own priorities and not
        // from the timing of this thread.
        rig.port.PauseWaits();
        reader->Start();
        ASSERT_TRUE(rig.port.WaitUntilWaiting(1, kPatience));
        if (c.events) {
            rig.port.RaiseEvents(kEvErr | kEvRlsd, kCeFrame);
        }
        if (c.data) {
            rig.port.Arrive("abc");
        }
        if (c.stop) {
            rig.close.Set();
        }
        rig.port.ResumeWaits();
        if (c.stop) {
            ASSERT_TRUE(reader->WaitFor(kPatience));
            // The reader has ended, but a notification it posted earlier could still be queued.
            // Running the loop brings it into the record, where the empty expectation would catch
            // it.
            rig.loop.RunFor(20ms);
        } else {
            // The result is not checked here: if too few items arrive in time, the comparison
            // below fails and shows what did come.
            rig.RunUntil([&] { return rig.rec.Items.size() >= c.expected.size(); });
        }
        EXPECT_EQ(rig.rec.Items, c.expected);
        rig.close.Set();
    }
}

TEST(Reader, DeliversABurstInOrderInChunksOfAtMost2048FirstOnesFull) {
    WorkerRig rig;
    const std::string burst = Pattern(20 * 2048 + 904);
    rig.port.Arrive(burst); // already queued: the first reads finish at once
    auto reader = rig.Make<TReadThread>();
    reader->Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= burst.size(); }));
    // 20 * 2048 + 904 is 41864 bytes, so exactly 21 chunks are expected. A short chunk anywhere
    // but at the end would change this list even if the bytes were right.
    std::vector<std::size_t> sizes(20, 2048);
    sizes.push_back(904);
    EXPECT_EQ(rig.rec.ChunkSizes, sizes);
    EXPECT_EQ(rig.rec.Bytes, burst);

    // Chunks read back to back share a wake-up of the owner, but nothing is
    // held back once the reader waits: a lone chunk comes at once.
    rig.port.Arrive("more");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() == burst.size() + 4; }));
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
    rig.close.Set();
}

// An owner that falls behind slows the reader down instead of piling up
// chunks: it reads on once the owner has dispatched half of what waits.
TEST(Reader, WaitsForAnOwnerThatFallsBehindAndLosesNothing) {
    WorkerRig rig;
    auto reader = rig.Make<TReadThread>();
    reader->Start();
    // Three times the limit cannot fit in the window at once, so the reader has to stop and resume
    // before all of it gets through.
    const std::string data = Pattern(3 * NotifyWindow::kPendingLimit);
    rig.port.Arrive(data);
    // Nobody dispatches: the reader fills the window up to its limit, and waits.
    ASSERT_TRUE(Eventually([&] { return !rig.window->HasRoom(); }));
    // Gives a reader that ignored the limit time to run past it before the count is taken.
    std::this_thread::sleep_for(50ms);
    // Pending() counts chunks, hence the multiplication. One chunk above the limit is tolerated,
    // since a reader that still finds room may post a full chunk that crosses it.
    EXPECT_LE(rig.window->Pending() * kReadChunk, NotifyWindow::kPendingLimit + kReadChunk)
        << "it stopped at the limit";
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= data.size(); }));
    // Compared inside EXPECT_TRUE, so a mismatch does not print both long strings.
    EXPECT_TRUE(rig.rec.Bytes == data);

    rig.port.Arrive(data);
    ASSERT_TRUE(Eventually([&] { return !rig.window->HasRoom(); }));
    rig.close.Set(); // a reader waiting for room still stops when asked
    EXPECT_TRUE(reader->WaitFor(kPatience));
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(Reader, FailuresEndItWithOneHangupRequestUnlessTheHandleWentAway) {
    struct Case {
        const char* name;
        Op op;
        std::uint32_t error;
        std::function<void(sim::SimPort&)> trigger;
        int hangups;
    };
    // For operations the reader performs by itself once started: the failure set up in advance is
    // enough to end it.
    const auto nothing = [](sim::SimPort&) {};
    // These wait until the reader has both operations pending, so that they finish later.
    const auto data = [](sim::SimPort& p) {
        // A failed ASSERT returns from this lambda only. The test body carries on and then fails
        // at its own wait for the reader.
        ASSERT_TRUE(p.WaitUntilWaiting(1, kPatience));
        p.Arrive("x");
    };
    const auto carrier = [](sim::SimPort& p) {
        ASSERT_TRUE(p.WaitUntilWaiting(1, kPatience));
        p.RaiseEvents(kEvRlsd);
    };
    // No wait is needed here: the failing call is the one that fetches the error flags, which
    // comes after the event however the event wait finished.
    const auto lineError = [](sim::SimPort& p) { p.RaiseEvents(kEvErr, kCeOverrun); };
    // Each operation that can meet a vanished handle has two rows: kErrorInvalidHandle ends the
    // reader silently, another error makes it ask for a hangup.
    const Case cases[] = {
        {"no record", Op::CreateIoRecord, kErrorNotEnoughMemory, nothing, 1},
        {"event mask refused", Op::SetCommMask, kErrorGenFailure, nothing, 1},
        {"read fails at once, handle gone", Op::ReadFile, kErrorInvalidHandle, nothing, 0},
        {"read fails at once", Op::ReadFile, kErrorGenFailure, nothing, 1},
        {"read result, handle gone", Op::ReadResult, kErrorInvalidHandle, data, 0},
        {"read result fails", Op::ReadResult, kErrorDeviceNotConnected, data, 1},
        {"event wait fails at once, handle gone", Op::WaitCommEvent, kErrorInvalidHandle, nothing, 0},
        {"event wait fails at once", Op::WaitCommEvent, kErrorGenFailure, nothing, 1},
        {"event result, handle gone", Op::EventResult, kErrorInvalidHandle, carrier, 0},
        {"event result fails", Op::EventResult, kErrorGenFailure, carrier, 1},
        {"error flags, handle gone", Op::ClearCommError, kErrorInvalidHandle, lineError, 0},
        {"error flags fail", Op::ClearCommError, kErrorGenFailure, lineError, 1},
        {"wait fails", Op::WaitAny, kErrorGenFailure, nothing, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        // Set before Start(), because the reader makes some of these calls as soon as it runs.
        rig.port.FailNext(c.op, c.error, -1);
        auto reader = rig.Make<TReadThread>();
        reader->Start();
        c.trigger(rig.port);
        ASSERT_TRUE(reader->WaitFor(kPatience)) << "the reader ends by itself";
        rig.loop.RunFor(20ms);
        EXPECT_EQ(rig.rec.Count("hangup"), c.hangups);
        // The hangup must also be the last item. When none is expected, the empty string matches
        // only an empty record, so a stray data or error item fails as well.
        EXPECT_EQ(rig.rec.Items.empty() ? "" : rig.rec.Items.back(), c.hangups ? "hangup" : "");
    }
}

TEST(Reader, LineEventsBecomeErrorAndModemNotifications) {
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::uint32_t flags;
        std::vector<std::string> expected;
        bool ends;
    };
    // Carrier counts 8 and ring 4 in a modem item, so both together give one "modem:12" and not
    // two items. The 12 in "error:12" is a different sum: the framing flag 8 plus the parity flag
    // 4. The break row passes no flags, so its 16 comes from the event alone. A mask with none of
    // the handled events ends the reader with a hangup request.
    const Case cases[] = {
        {"ring and carrier together", kEvRlsd | kEvRing, 0, {"modem:12"}, false},
        {"ring", kEvRing, 0, {"modem:4"}, false},
        {"line error with its flags", kEvErr, kCeFrame | kCeRxParity, {"error:12"}, false},
        {"a break alone", kEvBreak, 0, {"error:16"}, false},
        {"none of the three events", 0x0004, 0, {"hangup"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        auto reader = rig.Make<TReadThread>();
        reader->Start();
        rig.port.RaiseEvents(c.mask, c.flags);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Items.size() >= c.expected.size(); }));
        EXPECT_EQ(rig.rec.Items, c.expected);
        // A zero timeout only asks whether the thread has ended, so false means it is still
        // reading after the event. Only the row that ends gets the full patience.
        EXPECT_EQ(reader->WaitFor(c.ends ? std::chrono::milliseconds(kPatience) : 0ms), c.ends);
        rig.close.Set();
    }
}

TEST(Reader, RefusedDataPostBecomesAHangupRequest) {
    WorkerRig rig;
    // Only data posts are refused. The hangup request passes the gate, which is how the owner
    // still learns that the reader gave up.
    rig.window->SetPostGate([](const Notification& n) { return n.Message != WM_COMM_RXDATA; });
    auto reader = rig.Make<TReadThread>();
    reader->Start();
    rig.port.Arrive("lost");
    ASSERT_TRUE(reader->WaitFor(kPatience));
    rig.loop.RunFor(20ms);
    EXPECT_EQ(rig.rec.Items, std::vector<std::string>{"hangup"});
}

TEST(Reader, EmptyCompletionKeepsReading) {
    WorkerRig rig;
    auto reader = rig.Make<TReadThread>();
    reader->Start();
    // The read has to be pending before it can be completed with no bytes.
    ASSERT_TRUE(rig.port.WaitUntilWaiting(1, kPatience));
    rig.port.CompleteReadEmpty();
    rig.port.Arrive("x");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "x"; }));
    EXPECT_FALSE(reader->WaitFor(0ms));
    // The empty completion leaves no item of its own: neither an empty "data:" nor a hangup.
    EXPECT_EQ(rig.rec.Items, std::vector<std::string>{"data:x"});
    rig.close.Set();
}

TEST(Reader, StopsWhileDataKeepsArrivingAndUnplugEndsItOnce) {
    WorkerRig rig;
    auto reader = rig.Make<TReadThread>();
    reader->Start();
    // Declared after the rig, so on an early return from a failed ASSERT the jthread is stopped
    // and joined while the port it feeds still exists.
    std::jthread feeder([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            rig.port.Arrive(std::string(300, 'z'));
            std::this_thread::sleep_for(1ms);
        }
    });
    // At 300 bytes a time this takes at least eleven arrivals, so the reader is well into a steady
    // stream when it is told to stop.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() > 3000; }));
    rig.close.Set();
    EXPECT_TRUE(reader->WaitFor(kPatience));
    // The feeder is stopped only after the reader was waited for; stopping it earlier would let
    // the reader end on a quiet line and prove nothing.
    feeder.request_stop();
    feeder.join();
    rig.loop.RunFor(20ms);
    EXPECT_EQ(rig.rec.Count("hangup"), 0);

    WorkerRig unplugged;
    auto second = unplugged.Make<TReadThread>();
    second->Start();
    unplugged.port.Arrive("before");
    ASSERT_TRUE(unplugged.RunUntil([&] { return unplugged.rec.Bytes == "before"; }));
    // The close event is not set here: the reader has to notice the loss and end by itself, with a
    // single hangup after the data already delivered.
    unplugged.port.Unplug();
    ASSERT_TRUE(second->WaitFor(kPatience));
    unplugged.loop.RunFor(20ms);
    EXPECT_EQ(unplugged.rec.Items, (std::vector<std::string>{"data:before", "hangup"}));
}

} // namespace
} // namespace lintrel::test
