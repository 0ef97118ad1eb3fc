// SPDX-License-Identifier: GPL-3.0-or-later
// An Auto Save file whose disk a test scripts: it can stall (writes wait, as
// on a disk that has stopped answering), let a few writes through, or fail.
#pragma once

#include "terminal/system/LogFileSystem.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace lintrel::test {

// What a scripted file saw; it outlives the file, which the writer closes.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::string data, synced;
    int writes = 0, failWrite = -1;
    bool stalled = false; // writes wait
    int pass = 0;         // writes let through while stalled
    bool closed = false;

    template <class F> auto Locked(F f) {
        std::lock_guard lock(mutex);
        return f();
    }
    // The disk answers again, or lets `count` more writes through.
    void Release() {
        Locked([&] { stalled = false; });
        changed.notify_all();
    }
    void Pass(int count) {
        Locked([&] { pass += count; });
        changed.notify_all();
    }
};

class ScriptedFile : public terminal::AppendFile {
public:
    explicit ScriptedFile(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedFile() override {
        script_->Locked([&] { script_->closed = true; });
        script_->changed.notify_all();
    }
    bool Write(const char* bytes, std::size_t length, std::string& error) override {
        std::unique_lock lock(script_->mutex);
        script_->changed.wait(lock, [&] { return !script_->stalled || script_->pass > 0; });
        if (script_->stalled) {
            --script_->pass;
        }
        if (++script_->writes == script_->failWrite) {
            error = "No space left on device";
            return false;
        }
        script_->data.append(bytes, length);
        return true;
    }
    bool Sync(std::string&) override {
        return script_->Locked([&] {
            script_->synced = script_->data;
            return true;
        });
    }
    bool StillThere(std::string&) override { return true; }

private:
    std::shared_ptr<Script> script_;
};

} // namespace lintrel::test
