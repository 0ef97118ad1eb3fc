#include "terminal/AutoSave.h"
#include "../support/Patience.h"
#include "terminal/Render.h"

#include <gtest/gtest.h>

#include <chrono>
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
void Receive(LogStore& log, const std::string& chunk, bool clock, bool hex, bool hexInPlace) {
    if (clock) {
        log.AddLine(ClockHeader("2024/3/5", "14:07:09"));
    }
    log.ExtendLastLine(RenderChunk(chunk, hexInPlace));
    if (hex) {
        log.AddLine(HexPairs(chunk) + "\r\n");
    }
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
        const auto chunk = [&] {
            std::string c;
            for (int n = 1 + pick(20); n > 0; --n) {
                c += alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size()) - 1))];
            }
            return c;
        };
        for (int i = pick(5); i > 0; --i) { // what the log held before the box was ticked
            Receive(log, chunk(), pick(1), pick(1), pick(1));
        }
        const std::uint64_t start = log.Size() - (log.EndsWithBreak() ? 2 : 0);
        AutoSaveTail tail(log);
        std::string file;
        for (int i = 1 + pick(30); i > 0; --i) {
            Receive(log, chunk(), pick(3) == 0, pick(3) == 0, pick(1));
            file += tail.Advance(log);
            const std::string saved = log.Slice(start, log.Size() - start);
            ASSERT_TRUE(saved.starts_with(file)) << "only final bytes are written";
            ASSERT_LE(saved.size() - file.size(), 2u) << "at most the final break is held back";
        }
        file += tail.Flush(log);
        EXPECT_TRUE(file == log.Slice(start, log.Size() - start));
    }
}

TEST(AutoSave, ClearingOrTypingInTheLogDoesNotDisturbTheFile) {
    LogStore log;
    log.ExtendLastLine("old\r\n");
    AutoSaveTail tail(log);
    std::string file;
    log.ExtendLastLine("one\r\n"); // "oldone\r\n\r\n"
    file += tail.Advance(log);
    EXPECT_EQ(file, "one\r\n");

    // Clear Log: the held-back break goes out, and the file goes on.
    file += tail.Flush(log);
    log.Clear();
    tail.Restart();
    log.ExtendLastLine("two");
    file += tail.Advance(log);
    EXPECT_EQ(file, "one\r\n\r\ntwo");

    // Typing into the part already written moves nothing in the file.
    log.Replace(0, 1, "TYPED");
    tail.Edited(0, 1, 5);
    log.ExtendLastLine("three");
    file += tail.Advance(log) + tail.Flush(log);
    EXPECT_EQ(file, "one\r\n\r\ntwothree");
}

// What a scripted file saw; it outlives the file, which the writer closes.
struct Script {
    std::mutex mutex;
    std::string data, synced;
    int writes = 0, failWrite = -1;

    template <class F> auto Locked(F f) {
        std::lock_guard lock(mutex);
        return f();
    }
};

class ScriptedFile : public AppendFile {
public:
    explicit ScriptedFile(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    bool Write(const char* bytes, std::size_t length, std::string& error) override {
        return script_->Locked([&] {
            if (++script_->writes == script_->failWrite) {
                error = "No space left on device";
                return false;
            }
            script_->data.append(bytes, length);
            return true;
        });
    }
    bool Sync(std::string&) override {
        return script_->Locked([&] {
            script_->synced = script_->data;
            return true;
        });
    }

private:
    std::shared_ptr<Script> script_;
};

TEST(AutoSave, TheWriterMakesEachBatchDurableWithinItsPeriodAndAtTheEnd) {
    auto script = std::make_shared<Script>();
    std::vector<std::string> errors;
    {
        LogWriter writer(
            std::make_unique<ScriptedFile>(script), [&](const std::string& e) { errors.push_back(e); }, 20ms);
        writer.Write("first ");
        const auto synced = [&] { return script->Locked([&] { return script->synced == "first "; }); };
        EXPECT_TRUE(Eventually(synced)) << "durable without waiting for the end";
        writer.Write("second");
    }
    EXPECT_EQ(script->data, "first second");
    EXPECT_EQ(script->synced, "first second") << "durable when closed";
    EXPECT_TRUE(errors.empty());
}

TEST(AutoSave, AWriteErrorIsReportedOnceAndStopsTheWriter) {
    auto script = std::make_shared<Script>();
    script->failWrite = 2;
    std::vector<std::string> errors;
    std::string finished;
    {
        LogWriter writer(
            std::make_unique<ScriptedFile>(script), [&](const std::string& e) { errors.push_back(e); }, 20ms);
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
