// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/autosave/AutoSave.h"
#include "../support/Patience.h"
#include "../support/ScriptedFile.h"
#include "terminal/log/Render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace lintrel::test {
namespace {

using namespace terminal;
using namespace std::chrono_literals;

// One received chunk as the receive handler puts it into the log.
void Receive(LogStore& log, const std::string& chunk, bool clock, bool hex, bool hexInPlace, bool& afterCr) {
    const bool atLineStart = log.Empty() || log.EndsWithBreak();
    log.Append(RenderReceived(chunk, {clock, hex, hexInPlace}, ClockHeader("2024/3/5", "14:07:09"),
                              atLineStart, afterCr));
}

// As long as only arriving data changes the log, the file is, byte for byte,
// what Save Log would save from the tick on - whatever the chunks and switches.
TEST(AutoSave, TheFileHoldsWhatSaveLogWouldFromTheTickOn) {
    std::mt19937 random(11);
    const auto pick = [&random](int high) { return std::uniform_int_distribution(0, high)(random); };
    const std::string alphabet = std::string("ab \r\n\r\n\x01\xFF", 9);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        LogStore log;
        bool afterCr = false;
        const auto chunk = [&] {
            std::string c;
            for (int n = 1 + pick(20); n > 0; --n) {
                c += alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size()) - 1))];
            }
            return c;
        };
        for (int i = pick(5); i > 0; --i) { // what the log held before the box was ticked
            Receive(log, chunk(), pick(1), pick(1), pick(1), afterCr);
        }
        const std::uint64_t start = log.Size();
        AutoSaveTail tail(log);
        std::string file;
        for (int i = 1 + pick(30); i > 0; --i) {
            Receive(log, chunk(), pick(3) == 0, pick(3) == 0, pick(1), afterCr);
            file += tail.Take(log);
            ASSERT_TRUE(file == log.Slice(start, log.Size() - start)) << "nothing held back";
        }
    }
}

TEST(AutoSave, ClearingOrTypingInTheLogDoesNotDisturbTheFile) {
    LogStore log;
    log.Append("old\r\n");
    AutoSaveTail tail(log);
    std::string file;
    log.Append("one\r\n");
    file += tail.Take(log);
    EXPECT_EQ(file, "one\r\n");

    // Clear Log: the file goes on from the new start.
    log.Clear();
    tail.Restart();
    log.Append("two");
    file += tail.Take(log);
    EXPECT_EQ(file, "one\r\ntwo");

    // Typing into the part already written moves nothing in the file.
    log.Replace(0, 1, "TYPED");
    tail.Edited(0, 1, 5);
    log.Append("three");
    file += tail.Take(log, 2) + tail.Take(log);
    EXPECT_EQ(file, "one\r\ntwothree") << "taken in parts, nothing lost or doubled";
}

// An ended file gets the log as it stood at the end, with the user's typing
// in the part it had not been given yet, and nothing after a Clear Log.
TEST(AutoSave, AnEndedFileEndsWhereTheLogEndedWhateverIsTypedOrCleared) {
    LogStore log;
    log.Append("old");
    AutoSaveTail tail(log);
    log.Append("abcdef");
    EXPECT_EQ(tail.Take(log, 2), "ab");
    tail.Close(log);
    log.Append("later");
    log.Replace(5, 2, "TYPED"); // "cd": not given yet
    tail.Edited(5, 2, 5);
    log.Replace(0, 1, ""); // in what the file has
    tail.Edited(0, 1, 0);
    EXPECT_EQ(tail.Behind(log), 7u);
    EXPECT_EQ(tail.Take(log), "TYPEDef");
    EXPECT_EQ(tail.Take(log), "");

    AutoSaveTail cleared(log);
    log.Append("gone");
    cleared.Close(log);
    log.Clear();
    cleared.Restart();
    log.Append("new");
    EXPECT_EQ(cleared.Behind(log), 0u) << "what the clear took was handed over before it";
}

TEST(AutoSave, TheWriterMakesEachBatchDurableWithinItsPeriodAndAtTheEnd) {
    auto script = std::make_shared<Script>();
    std::vector<std::string> errors;
    {
        LogWriter writer(std::make_unique<ScriptedFile>(script),
                         {[&](const std::string& e) { errors.push_back(e); }, {}, {}}, 20ms);
        writer.Write("first ");
        const auto synced = [&] { return script->Locked([&] { return script->synced == "first "; }); };
        EXPECT_TRUE(Eventually(synced)) << "durable without waiting for the end";
        writer.Write("second");
    }
    EXPECT_EQ(script->data, "first second");
    EXPECT_EQ(script->synced, "first second") << "durable when closed";
    EXPECT_TRUE(errors.empty());
}

// A stream of small chunks, as a port delivers them, is written in few large
// writes, in order, and a lone chunk still reaches the file soon.
TEST(AutoSave, SmallWritesAreGatheredIntoFewAndComeSoon) {
    auto script = std::make_shared<Script>();
    std::string expected;
    {
        LogWriter writer(std::make_unique<ScriptedFile>(script), {});
        for (int i = 0; i < 2000; ++i) {
            const std::string chunk = std::to_string(i) + std::string(100, 'x');
            expected += chunk;
            writer.Write(chunk);
        }
        EXPECT_TRUE(Eventually([&] { return script->Locked([&] { return script->data == expected; }); }));
        EXPECT_LT(script->Locked([&] { return script->writes; }), 200) << "not one write per chunk";
        writer.Write("lone");
        expected += "lone";
        EXPECT_TRUE(Eventually([&] { return script->Locked([&] { return script->data == expected; }); }))
            << "not held back for more";
    }
    EXPECT_EQ(script->data, expected);
}

TEST(AutoSave, AWriteErrorIsReportedOnceAndStopsTheWriter) {
    auto script = std::make_shared<Script>();
    script->failWrite = 2;
    std::vector<std::string> errors;
    std::string finished;
    {
        LogWriter writer(std::make_unique<ScriptedFile>(script),
                         {[&](const std::string& e) { errors.push_back(e); }, {}, {}}, 20ms);
        // Each batch is written before the next is queued, so "lost" is a write of its own.
        writer.Write("kept");
        ASSERT_TRUE(Eventually([&] { return script->Locked([&] { return script->writes >= 1; }); }));
        writer.Write("lost");
        ASSERT_TRUE(Eventually([&] { return script->Locked([&] { return script->writes >= 2; }); }));
        writer.Write("after");
        finished = writer.Finish();
    }
    EXPECT_EQ(script->data, "kept");
    EXPECT_EQ(errors, std::vector<std::string>{"No space left on device"});
    EXPECT_EQ(finished, "No space left on device") << "and once more to whoever closes it";
}

// A disk that stalls: the queue stays within its limit (the rest waits in
// the log, not in a copy), and once the disk recovers the file gets every
// byte the log held, in order.
TEST(AutoSave, AStalledDiskHoldsTheQueueToItsLimitAndLosesNothing) {
    auto script = std::make_shared<Script>();
    script->stalled = true;
    constexpr std::size_t kLimit = 1 << 20;
    std::atomic<int> rooms{0};
    LogStore log;
    AutoSaver saver(std::make_unique<ScriptedFile>(script), "log.txt", log, {{}, [&] { ++rooms; }, {}},
                    kLimit);
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 300; ++i) { // 19 MB
        chunk[0] = static_cast<char>('a' + i % 26);
        log.Append(chunk);
        saver.Follow(log);
    }
    EXPECT_FALSE(saver.Follow(log)) << "behind";
    EXPECT_GT(saver.Behind(log), 15u << 20) << "what the disk has not taken waits in the log";

    script->Release();
    // The owner follows again whenever the writer says it has room.
    int seen = 0;
    ASSERT_TRUE(Eventually([&] {
        if (rooms > seen) {
            seen = rooms;
            saver.Follow(log);
        }
        return saver.Behind(log) == 0;
    }));
    EXPECT_EQ(saver.Stop(log, kPatience), "");
    EXPECT_TRUE(script->data == log.Bytes()) << "every byte, in order";
}

// Ending a file while its disk stalls waits for nothing and copies nothing:
// the rest waits in the log and goes as the disk takes it, then the file is
// completed and the writer says so. What arrives after the end is not the file's.
TEST(AutoSave, ClosingOnAStalledDiskWaitsForNothingAndCopiesNothing) {
    auto script = std::make_shared<Script>();
    script->stalled = true;
    constexpr std::size_t kLimit = 1 << 20;
    std::atomic<int> rooms{0};
    std::atomic<int> ended{0};
    LogStore log;
    AutoSaver saver(std::make_unique<ScriptedFile>(script), "log.txt", log,
                    {{}, [&] { ++rooms; }, [&](const std::string&) { ++ended; }}, kLimit);
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) { // 4 MB
        chunk[0] = static_cast<char>('a' + i % 26);
        log.Append(chunk);
        saver.Follow(log);
    }
    const std::string kept = log.Bytes();
    saver.Close(log);
    EXPECT_GT(saver.Behind(log), 2u << 20) << "the rest waits in the log, not in a copy";
    EXPECT_EQ(saver.Left(log), kept.size());
    log.Append("after the end");
    EXPECT_EQ(saver.Left(log), kept.size());
    EXPECT_FALSE(saver.Ended());

    script->Release();
    int seen = 0;
    ASSERT_TRUE(Eventually([&] {
        if (rooms > seen) {
            seen = rooms;
            saver.Follow(log); // as the owner does when told of room
        }
        return ended > 0;
    }));
    EXPECT_TRUE(saver.Ended());
    EXPECT_EQ(saver.Error(), "");
    EXPECT_EQ(ended, 1);
    script->Locked([&] {
        EXPECT_TRUE(script->data == kept) << "every byte to the end, and none after";
        EXPECT_TRUE(script->synced == kept);
        EXPECT_TRUE(script->closed);
    });
}

TEST(AutoSave, FinishingOnADiskThatNeverAnswersReturnsAndSaysWhatWasLeft) {
    auto script = std::make_shared<Script>();
    script->stalled = true;
    std::vector<std::string> errors;
    LogWriter writer(std::make_unique<ScriptedFile>(script),
                     {[&](const std::string& e) { errors.push_back(e); }, {}, {}});
    writer.Write("stuck");
    const std::string finished = writer.Finish(100ms);
    EXPECT_NE(finished.find("did not take the last 5 bytes"), std::string::npos) << finished;
    // The disk recovers later: the bytes still go, and nobody is told any more.
    script->Release();
    ASSERT_TRUE(Eventually([&] { return script->Locked([&] { return script->closed; }); }));
    EXPECT_EQ(script->data, "stuck");
    EXPECT_TRUE(errors.empty());
}

TEST(AutoSave, AFileWhoseFolderWasDeletedIsNoticedWithinThePeriod) {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / "lintrel-vanishing-folder";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string error;
    bool exists = false;
    auto file = OpenAppendFile(folder / "log.txt", OpenMode::CreateNew, error, exists);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->StillThere(error));

    std::mutex mutex;
    std::vector<std::string> errors;
    LogWriter writer(std::move(file),
                     {[&](const std::string& e) {
                          std::lock_guard lock(mutex);
                          errors.push_back(e);
                      },
                      {},
                      {}},
                     20ms);
    writer.Write("before");
    std::error_code removed;
    std::filesystem::remove_all(folder, removed);
    if (removed) {
        writer.Finish();
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "this system keeps a folder while a file in it is open: nothing can be lost";
    }
    writer.Write("after: lost with the folder");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
    }));
    EXPECT_NE(writer.Finish().find("is gone"), std::string::npos);
    std::lock_guard lock(mutex);
    EXPECT_EQ(errors.size(), 1u) << "said once";
}

TEST(AutoSave, FilesAreCreatedNeverReplacedOrAppendedTo) {
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "lintrel-autosave.txt";
    std::filesystem::remove(path);
    const auto read = [&] {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string error;
    bool exists = false;
    {
        auto file = OpenAppendFile(path, OpenMode::CreateNew, error, exists);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->Write("abc", 3, error));
        ASSERT_TRUE(file->Sync(error));
    }
    EXPECT_FALSE(OpenAppendFile(path, OpenMode::CreateNew, error, exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(read(), "abc") << "never replaced";
    {
        auto file = OpenAppendFile(path, OpenMode::Append, error, exists);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->Write("def", 3, error));
    }
    EXPECT_EQ(read(), "abcdef");
    std::filesystem::remove(path);

    EXPECT_FALSE(OpenAppendFile("/nonexistent-dir/x.txt", OpenMode::CreateNew, error, exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(error.empty()) << "the system says why";
}

} // namespace
} // namespace lintrel::test
