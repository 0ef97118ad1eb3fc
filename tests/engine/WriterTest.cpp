// SPDX-License-Identifier: GPL-3.0-or-later
#include "../support/WorkerRig.h"

#include <cstring>

namespace lintrel::test {
namespace {

using serial::TWriteThread;
using serial::sim::Op;
using namespace serial;

// Runs a real TWriteThread against a simulated port and reads back what the port was given and
// which notices reached the main loop. Blocks go in through Post, before or after Start; the rig's
// loop must run for notices to be recorded, so the tests wait with RunUntil or RunFor. Setting
// rig.close ends a writer that has not ended by itself, and an ended writer refuses further
// blocks.
bool Post(TWriteThread& writer, const std::string& bytes) {
    ByteBlock block = CopyBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return writer.PostBlock(std::move(block), static_cast<std::uint16_t>(bytes.size()));
}

TEST(Writer, FreshWriterPostsOneDrainedNotice) {
    WorkerRig rig;
    auto writer = rig.Make<TWriteThread>();
    writer->Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    // Keeps the loop running a little longer, so that a second notice would be recorded and fail
    // the comparison.
    rig.loop.RunFor(30ms);
    EXPECT_EQ(rig.rec.Items, std::vector<std::string>{"txempty"});
    rig.close.Set();
}

TEST(Writer, WritesBlocksInOrderWithOneDrainedNoticePerBatch) {
    WorkerRig rig;
    auto writer = rig.Make<TWriteThread>();
    // Posting all three before Start lets the writer find them as one batch, so that exactly one
    // drained notice can be expected.
    ASSERT_TRUE(Post(*writer, "one"));
    ASSERT_TRUE(Post(*writer, "two"));
    ASSERT_TRUE(Post(*writer, "three"));
    writer->Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    EXPECT_EQ(rig.port.Written(), "onetwothree");
    rig.loop.RunFor(30ms);
    EXPECT_EQ(rig.rec.Count("txempty"), 1);

    ASSERT_TRUE(Post(*writer, "four"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 2; }));
    EXPECT_EQ(rig.port.Written(), "onetwothreefour");
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
    rig.close.Set();
}

TEST(Writer, ContinuesABlockTheDeviceTakesInParts) {
    WorkerRig rig;
    rig.port.SetWriteLimit(3);
    auto writer = rig.Make<TWriteThread>();
    // At three bytes a time these 20 bytes take seven writes, six of 3 and one of 2. A writer that
    // dropped the rest of a block, or sent it again from its start, would change the text.
    const std::string block = "0123456789abcdefghij";
    ASSERT_TRUE(Post(*writer, block));
    writer->Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    EXPECT_EQ(rig.port.Written(), block);
    rig.close.Set();
}

TEST(Writer, PendingWriteFinishesWhenTheDeviceTakesIt) {
    WorkerRig rig;
    rig.port.SetWritesPend(true);
    auto writer = rig.Make<TWriteThread>();
    writer->Start();
    // The notice of the fresh writer has to be seen first; only then does a count of 2 stand for
    // the block posted next.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    ASSERT_TRUE(Post(*writer, "abc"));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    EXPECT_EQ(rig.port.Written(), "");
    rig.port.ReleaseWrites();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 2; }));
    EXPECT_EQ(rig.port.Written(), "abc");
    rig.close.Set();
}

TEST(Writer, ClosingDuringAPendingWriteEndsItQuietly) {
    WorkerRig rig;
    rig.port.SetWritesPend(true);
    auto writer = rig.Make<TWriteThread>();
    writer->Start();
    ASSERT_TRUE(Post(*writer, "abc"));
    // This block waits behind the pending one. Neither may reach the port once the close event is
    // set.
    ASSERT_TRUE(Post(*writer, "queued behind it"));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    rig.close.Set();
    ASSERT_TRUE(writer->WaitFor(kPatience));
    // The thread has ended, but a notice it posted may still be queued; the loop runs on so that a
    // wrong hangup would be counted.
    rig.loop.RunFor(20ms);
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
    EXPECT_EQ(rig.port.Written(), "");
    EXPECT_FALSE(Post(*writer, "late")) << "an ended writer refuses blocks";
}

TEST(Writer, FailuresEndItWithOneHangupRequestUnlessTheHandleWentAway) {
    struct Case {
        const char* name;
        Op op;
        std::uint32_t error;
        bool pending;
        // An invalid handle means the port was closed elsewhere, so no hangup is requested; the
        // other errors request exactly one.
        int hangups;
    };
    const Case cases[] = {
        {"no record", Op::CreateIoRecord, kErrorNotEnoughMemory, false, 1},
        {"write fails at once, handle gone", Op::WriteFile, kErrorInvalidHandle, false, 0},
        {"write fails at once", Op::WriteFile, kErrorGenFailure, false, 1},
        {"write result, handle gone", Op::WriteResult, kErrorInvalidHandle, true, 0},
        {"write result fails", Op::WriteResult, kErrorDeviceNotConnected, true, 1},
        {"wait fails", Op::WaitAny, kErrorGenFailure, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        rig.port.FailNext(c.op, c.error, -1);
        rig.port.SetWritesPend(c.pending);
        auto writer = rig.Make<TWriteThread>();
        Post(*writer, "abc");
        writer->Start();
        // The write has to be under way before it is released, since the failing result is only
        // fetched for a write that was pending.
        if (c.pending) {
            ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
            rig.port.ReleaseWrites();
        }
        ASSERT_TRUE(writer->WaitFor(kPatience)) << "the writer ends by itself";
        rig.loop.RunFor(20ms);
        EXPECT_EQ(rig.rec.Count("hangup"), c.hangups);
        EXPECT_FALSE(Post(*writer, "late"));
    }
}

TEST(Writer, WritesThatKeepFinishingEmptyEndInAHangupRequest) {
    WorkerRig rig;
    rig.port.SetEmptyWrites(true);
    auto writer = rig.Make<TWriteThread>();
    Post(*writer, "stuck");
    writer->Start();
    ASSERT_TRUE(writer->WaitFor(kPatience));
    rig.loop.RunFor(20ms);
    // Comparing the whole list also shows that no drained notice was sent for a block that never
    // went out.
    EXPECT_EQ(rig.rec.Items, std::vector<std::string>{"hangup"});
}

} // namespace
} // namespace lintrel::test
