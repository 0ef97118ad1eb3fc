// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads: created suspended, given a priority, then started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lintrel::serial {

class DeviceLayer;

enum class ThreadPriority { Normal = 0, AboveNormal = 1, Highest = 2 };

// Raise the calling thread's priority as far as the process may; never fails.
void ApplyCurrentThreadPriority(ThreadPriority priority);

class WorkerThread {
public:
    // The OS thread exists from here on but runs nothing until Start().
    // Throws std::system_error when the OS refuses a thread.
    explicit WorkerThread(std::function<void()> body);
    // Waits for the body to end. A thread that was never started ends at once
    // without running its body.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void SetPriority(ThreadPriority priority);
    void Start();
    // Marks the thread terminated: one not yet started will never run its body.
    void Terminate();
    bool Started() const;
    // True once the body has ended (or can no longer run).
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool terminated_ = false;
    bool finished_ = false;
    ThreadPriority priority_ = ThreadPriority::Normal;
    std::function<void()> body_;
    std::thread thread_;
};

// Base of the engine's workers: a body (Execute) on its own thread.
class TThread {
public:
    virtual ~TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Creates the suspended OS thread through the device layer; throws on failure.
    void CreateSuspended(DeviceLayer& layer);
    void SetPriority(ThreadPriority priority) { thread_->SetPriority(priority); }
    void Start() { thread_->Start(); }
    void Terminate() { thread_->Terminate(); }
    bool Started() const { return thread_ && thread_->Started(); }
    bool WaitFor(std::chrono::milliseconds timeout) { return !thread_ || thread_->WaitFor(timeout); }
    // Waits for the body without a limit and frees the OS thread. Derived
    // classes call it in their destructors, before their fields go.
    void Release() { thread_.reset(); }

protected:
    TThread() = default;
    virtual void Execute() = 0;

private:
    std::unique_ptr<WorkerThread> thread_;
};

} // namespace lintrel::serial
