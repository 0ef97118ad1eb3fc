// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/SaveJob.h"
#include "../support/Patience.h"
#include "terminal/log/LogFile.h"
#include "terminal/log/RawCapture.h"
#include "terminal/log/Render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace lintrel::test {
namespace {

using namespace terminal;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A receive log fed as the window feeds it: the rendered text, the raw
// capture and a time on every line.
struct Received {
    LogStore log;
    RawCapture raw{log};
    LineTimes times;
    bool afterCr = false;
    std::uint32_t ms = 1000;

    void Feed(std::string_view chunk, const RxSwitches& switches = {}) {
        const bool before = afterCr;
        const bool atLineStart = log.Empty() || log.EndsWithBreak();
        std::size_t bodyAt = 0, bodyEnd = 0;
        const std::string text =
            RenderReceived(chunk, switches, "==header==\r\n", atLineStart, afterCr, &bodyAt, &bodyEnd);
        raw.Add(chunk, log.Size() + bodyAt, std::string_view(text).substr(bodyAt, bodyEnd - bodyAt),
                switches.HexInPlace, before);
        for (const std::size_t start : LineStartsIn(text, atLineStart)) {
            times.Add(log.Size() + start, ms);
        }
        log.Append(text);
        ms += 7;
    }
    // The user types `text` over `removed` bytes at `pos`, as the window applies it.
    void Type(std::uint64_t pos, std::uint64_t removed, std::string_view text) {
        raw.BeforeLogEdit(pos);
        log.Replace(pos, removed, text);
        times.Edited(pos, removed, text.size());
    }
    void Clear() {
        log.Clear();
        raw.Clear();
        times.Clear();
    }
};

// Random received bytes: text and every kind of line break, control and high bytes.
void FeedRandom(Received& r, std::mt19937& random, std::size_t size) {
    const std::string words[] = {"I (312) wifi: connected", "\r\n",     "\n",  "\r",  "\x1b[0;32m", "\t",
                                 std::string(1, '\0'),      "\x80\xff", " ok", "23.5"};
    std::string sent;
    while (sent.size() < size) {
        sent += words[random() % std::size(words)];
    }
    for (std::size_t at = 0; at < sent.size();) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 2048)(random);
        const RxSwitches switches{random() % 8 == 0, random() % 8 == 0, random() % 3 == 0};
        r.Feed(std::string_view(sent).substr(at, std::min(n, sent.size() - at)), switches);
        at += n;
    }
}

LocaleSettings Dotted() {
    LocaleSettings locale;
    locale.TimeSeparator = "\xe2\x88\xb6"; // a three-byte separator, as some locales have
    locale.DecimalSeparator = ",";
    return locale;
}

// The three kinds of file, each with what the synchronous save wrote.
struct Kind {
    const char* Name;
    std::function<std::unique_ptr<SaveSource>(const Received&)> Source;
    std::function<std::string(const Received&)> Expected;
};
const Kind kKinds[] = {
    {"text", [](const Received& r) { return std::make_unique<ByteLogSource>(r.log); },
     [](const Received& r) { return r.log.Bytes(); }},
    {"raw", [](const Received& r) { return std::make_unique<ByteLogSource>(r.raw, false); },
     [](const Received& r) { return r.raw.Slice(0, r.raw.Size()); }},
    {"with times",
     [](const Received& r) { return std::make_unique<TimedLogSource>(r.log, r.times, Dotted()); },
     [](const Received& r) { return r.times.TextWithTimes(r.log.Bytes(), Dotted()); }},
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A source that counts what it gave, to see what the job holds.
class Counted final : public SaveSource {
public:
    explicit Counted(std::unique_ptr<SaveSource> inner) : inner_(std::move(inner)) {}
    std::uint64_t Total() const override { return inner_->Total(); }
    bool Next(std::string& out, std::size_t max) override {
        const std::size_t before = out.size();
        const bool more = inner_->Next(out, max);
        Given += out.size() - before;
        return more;
    }
    std::uint64_t Given = 0;

private:
    std::unique_ptr<SaveSource> inner_;
};

struct SaveJobTest : ::testing::Test {
    fs::path Folder =
        fs::path(::testing::TempDir()) / ("lintrel-savejob-" + std::to_string(std::random_device{}()));
    fs::path Target = Folder / "log.txt";
    void SetUp() override { fs::create_directories(Folder); }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(Folder, fs::perms::owner_all, ignored);
        fs::remove_all(Folder, ignored);
    }
    std::unique_ptr<SaveJob> Start(std::unique_ptr<SaveSource> source,
                                   std::size_t limit = SaveJob::kQueueLimit) {
        return std::make_unique<SaveJob>(std::move(source), Target.string(), Target.string(), limit);
    }
    // Steps the job to its end, calling `between` after each step.
    static bool Run(SaveJob& job, const std::function<void()>& between = {}) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (job.Step(2ms)) {
            if (between) {
                between();
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        return job.Finished();
    }
};

TEST(TimedText, SlicesMakeExactlyTheTextWithTimesWhereverTheyAreCut) {
    // Logs with times at their start, at their very end (its line's bytes
    // typed away), a line longer than a slice, and none at all.
    std::pair<std::string, Received> logs[5];
    logs[0].first = "empty";
    logs[1].first = "lines";
    logs[1].second.Feed("one\r\ntwo\r\nthree");
    logs[1].second.Feed("\r\n");
    logs[2].first = "a time at the end";
    logs[2].second.Feed("one\r\ntwo");
    logs[2].second.Type(5, 3, "");
    logs[3].first = "a long line";
    logs[3].second.Feed("short\r\n");
    for (int i = 0; i < 40; ++i) {
        logs[3].second.Feed(std::string(2000, 'x'));
    }
    logs[3].second.Feed("\r\nend");
    logs[4].first = "only a time";
    logs[4].second.Feed("gone");
    logs[4].second.Type(0, 4, "");
    for (const LocaleSettings& locale : {LocaleSettings{}, Dotted()}) {
        for (auto& [name, r] : logs) {
            const std::string expected = r.times.TextWithTimes(r.log.Bytes(), locale);
            for (const std::size_t max : {std::size_t{1}, std::size_t{5}, std::size_t{13}, std::size_t{14},
                                          std::size_t{4096}, std::size_t{1} << 20}) {
                SCOPED_TRACE(name + ", slices of " + std::to_string(max));
                TimedText text(r.log, r.times, locale);
                EXPECT_EQ(text.Size(), expected.size());
                std::string made;
                for (std::size_t before = 0; text.Next(made, max); before = made.size()) {
                    ASSERT_GT(made.size(), before);
                    ASSERT_LE(made.size() - before, max);
                }
                EXPECT_TRUE(made == expected) << made.size() << " bytes, " << expected.size() << " expected";
            }
        }
    }
}

TEST_F(SaveJobTest, TheFileHoldsWhatTheSynchronousSaveWrote) {
    std::mt19937 random(3);
    struct Log {
        const char* Name;
        std::size_t Size;
        std::vector<std::size_t> Limits; // of the queue: small ones cut lines and times anywhere
    };
    const Log logs[] = {
        {"empty", 0, {SaveJob::kQueueLimit}},
        {"small", 300, {1, 7, 100, SaveJob::kQueueLimit}},
        {"a few MB", 3 << 20, {SaveJob::kSlice + 3, SaveJob::kQueueLimit}},
    };
    for (const Log& l : logs) {
        Received r;
        FeedRandom(r, random, l.Size);
        for (const Kind& kind : kKinds) {
            const std::string expected = kind.Expected(r);
            for (const std::size_t limit : l.Limits) {
                SCOPED_TRACE(std::string(l.Name) + ", " + kind.Name + ", queue of " + std::to_string(limit));
                auto counted = std::make_unique<Counted>(kind.Source(r));
                Counted& source = *counted;
                const auto job = Start(std::move(counted), limit);
                EXPECT_EQ(job->Total(), expected.size());
                bool held = true;
                ASSERT_TRUE(Run(*job, [&] { held = held && source.Given - job->Done() <= limit; }));
                EXPECT_TRUE(held) << "the job held more than its queue's limit unwritten";
                EXPECT_EQ(job->Error(), "");
                EXPECT_EQ(job->Done(), expected.size());
                EXPECT_TRUE(ReadAll(Target) == expected);
            }
        }
    }
}

TEST_F(SaveJobTest, TheFileHoldsTheLogAsItWasWhenTheSaveBegan) {
    // Growing at its end while the job runs; then changed by the user or
    // cleared, once the job has copied out what it had still to save.
    enum class Change { Grows, Typed, TypedAtTheEnd, Cleared };
    std::mt19937 random(8);
    for (const Change change : {Change::Grows, Change::Typed, Change::TypedAtTheEnd, Change::Cleared}) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(std::string(kind.Name) + ", change " + std::to_string(static_cast<int>(change)));
            Received r;
            FeedRandom(r, random, 1 << 20);
            r.Feed("last line\r\n"); // the next line's time would stand at the saved log's very end
            const std::string expected = kind.Expected(r);
            const auto job = Start(kind.Source(r), 4096);
            ASSERT_TRUE(job->Step(0ms));
            int steps = 0;
            ASSERT_TRUE(Run(*job, [&] {
                r.Feed("more\r\n");
                if (++steps == 3 && change != Change::Grows) {
                    if (change == Change::Typed) {
                        job->BeforeLogEdit(0);
                        r.Type(0, 20, "typed over the start");
                        job->BeforeLogEdit(r.log.Size() / 2);
                        r.Type(r.log.Size() / 2, 0, "\r\nand in the middle\r\n");
                    } else if (change == Change::TypedAtTheEnd) {
                        job->BeforeLogEdit(r.log.Size()); // past what is saved: nothing to copy
                        r.Type(r.log.Size(), 0, "typed at the end");
                    } else {
                        job->BeforeLogChange();
                        r.Clear();
                        r.Feed("after the clear\r\n");
                    }
                }
            }));
            EXPECT_GE(steps, 3) << "the job ran while the log changed";
            EXPECT_EQ(job->Error(), "");
            EXPECT_TRUE(ReadAll(Target) == expected);
        }
    }
}

TEST_F(SaveJobTest, AFailingTargetSaysWhyAndLeavesNoFile) {
    Received r;
    r.Feed("kept\r\n");
    const fs::path missing = Folder / "no-such-folder" / "log.txt";
    SaveJob refused(std::make_unique<ByteLogSource>(r.log), missing.string(), "the log", 16);
    ASSERT_TRUE(Run(refused));
    EXPECT_EQ(refused.Error(), "Cannot create file \"the log\". No such file or directory");
    EXPECT_FALSE(fs::exists(missing));

    // The disk is full. What is not a regular file stays: reached through a
    // link of the test's own, so that a fault removes only the link.
    const fs::path full = Folder / "full";
    std::error_code linked;
    fs::create_symlink("/dev/full", full, linked);
    if (fs::exists("/dev/full") && !linked) {
        SaveJob job(std::make_unique<ByteLogSource>(r.log), full.string(), "full");
        ASSERT_TRUE(Run(job));
        EXPECT_EQ(job.Error(), "Stream write error");
        EXPECT_TRUE(fs::is_symlink(full));
    }
}

TEST_F(SaveJobTest, AReadOnlyFolderIsRefused) {
    const fs::path locked = Folder / "read-only";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ofstream(locked / "probe")) {
        GTEST_SKIP() << "a read-only folder takes files here (root, or a system without such rights)";
    }
    Received r;
    r.Feed("kept\r\n");
    SaveJob refused(std::make_unique<ByteLogSource>(r.log), (locked / "log.txt").string(), "log.txt");
    ASSERT_TRUE(Run(refused));
    EXPECT_EQ(refused.Error(), "Cannot create file \"log.txt\". Permission denied");
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(SaveJobTest, CancellingOrDroppingAJobRemovesItsPartialFile) {
    Received r;
    std::mt19937 random(1);
    FeedRandom(r, random, 4 << 20);
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "dropped");
        auto job = Start(std::make_unique<ByteLogSource>(r.log), 4096);
        ASSERT_TRUE(Eventually([&] { return job->Step(1ms) && job->Done() > 0; }));
        EXPECT_TRUE(fs::exists(Target));
        if (cancel) {
            job->Cancel();
            EXPECT_TRUE(job->Finished());
            EXPECT_EQ(job->Error(), "");
            EXPECT_FALSE(job->Step(1ms));
        } else {
            job.reset();
        }
        EXPECT_FALSE(fs::exists(Target));
    }
    // A file already complete is not the cancel's to remove.
    const auto done = Start(std::make_unique<ByteLogSource>(r.log));
    ASSERT_TRUE(Run(*done));
    done->Cancel();
    EXPECT_EQ(fs::file_size(Target), r.log.Size());
}

} // namespace
} // namespace lintrel::test
