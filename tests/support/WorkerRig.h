// SPDX-License-Identifier: GPL-3.0-or-later
// A worker thread on a simulated port, its notifications recorded.
#pragma once

#include "Recorder.h"
#include "serial/Workers.h"
#include "serial/sim/SimDevice.h"

#include <chrono>

namespace lintrel::test {

using namespace std::chrono_literals;

struct WorkerRig {
    WorkerRig() : port(layer.AddPort("COM1")), device(layer.OpenDevice("COM1")) {}

    // Stops and releases the workers, even when a test failed half-way.
    ~WorkerRig() {
        close.Set();
        workers.clear();
    }

    template <class W> W* Make() {
        auto worker = std::make_unique<W>();
        worker->CommHandle = device.get();
        worker->CloseEvent = &close;
        worker->NotifyWindow = window;
        worker->CreateSuspended(layer);
        W* raw = worker.get();
        workers.push_back(std::move(worker));
        return raw;
    }

    bool RunUntil(const std::function<bool()>& pred) { return loop.RunUntil(pred, kPatience); }

    serial::PlainMainLoop loop;
    serial::sim::SimDeviceLayer layer;
    serial::sim::SimPort& port;
    std::unique_ptr<serial::CommDevice> device;
    serial::Event close;
    Recorder rec;
    std::shared_ptr<serial::NotifyWindow> window =
        serial::NotifyWindow::Create(loop, [this](serial::Notification& n) { rec.Add(n); });
    std::vector<std::unique_ptr<serial::TThread>> workers;
};

} // namespace lintrel::test
