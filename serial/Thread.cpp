// SPDX-License-Identifier: GPL-3.0-or-later
#include "Thread.h"

#include "CommDevice.h"

namespace lintrel::serial {

// Runs a body on a thread that first waits in Run for started_. The flags and the priority are
// guarded by mutex_, and changed_ signals both the start and the end. The device layer's default
// factories and the per-thread error code are here too.
WorkerThread::WorkerThread(std::function<void()> body) : body_(std::move(body)) {
    // Launched from the constructor's body, when every member that Run touches is already built.
    thread_ = std::thread([this] { Run(); });
}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(mutex_);
        // Setting both flags lets a thread still waiting in Run wake, skip its body and be joined.
        if (!started_) {
            terminated_ = true;
            started_ = true;
        }
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WorkerThread::SetPriority(ThreadPriority priority) {
    std::lock_guard lock(mutex_);
    priority_ = priority;
}

void WorkerThread::Start() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    changed_.notify_all();
}

void WorkerThread::Terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
}

bool WorkerThread::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool WorkerThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!started_) {
        return true; // nothing runs, nothing to wait for
    }
    return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

void WorkerThread::Run() {
    bool run = false;
    ThreadPriority priority{};
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
        // Read once: a later Terminate does not stop the body, and a later SetPriority has no
        // effect.
        run = !terminated_;
        priority = priority_;
    }
    if (run) {
        ApplyCurrentThreadPriority(priority);
        body_();
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void TThread::CreateSuspended(DeviceLayer& layer) {
    thread_ = layer.CreateThread([this] { Execute(); });
}

std::unique_ptr<Event> DeviceLayer::CreateEvent(bool signalled) {
    // Turns the constructor's system_error into a null result that callers must check;
    // CreateThread lets its exception through.
    try {
        return std::make_unique<Event>(signalled);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

std::unique_ptr<WorkerThread> DeviceLayer::CreateThread(std::function<void()> body) {
    return std::make_unique<WorkerThread>(std::move(body));
}

namespace {
thread_local std::uint32_t t_lastError = 0;
}

std::uint32_t LastError() {
    return t_lastError;
}
void SetLastError(std::uint32_t error) {
    t_lastError = error;
}

} // namespace lintrel::serial
