// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommDevice.h"
#include "Thread.h"
#include "net/NetDevice.h"

namespace lintrel::serial {

namespace {

// A port name picks its backend; everything else is the OS layer's.
class RoutingLayer final : public DeviceLayer {
public:
    RoutingLayer(std::shared_ptr<DeviceLayer> os, std::shared_ptr<DeviceLayer> network)
        : os_(std::move(os)), network_(std::move(network)) {}

    std::unique_ptr<CommDevice> OpenDevice(const std::string& name) override {
        return net::IsNetworkName(name) ? network_->OpenDevice(name) : os_->OpenDevice(name);
    }
    std::unique_ptr<Event> CreateEvent(bool signalled) override { return os_->CreateEvent(signalled); }
    std::unique_ptr<WorkerThread> CreateThread(std::function<void()> body) override {
        return os_->CreateThread(std::move(body));
    }

private:
    std::shared_ptr<DeviceLayer> os_;
    std::shared_ptr<DeviceLayer> network_;
};

} // namespace

// Devices with nothing in flight inside the system end an operation when
// asked to, so there is nothing to keep.
void CommDevice::Abandon(std::unique_ptr<IoRecord>, std::shared_ptr<void>) {}

bool CommDevice::OutputQueued(std::uint32_t&) {
    SetLastError(kErrorNotSupported);
    return false;
}

std::shared_ptr<DeviceLayer> NativeDeviceLayer() {
    static const auto layer =
        std::make_shared<RoutingLayer>(OsDeviceLayer(), std::make_shared<net::NetDeviceLayer>());
    return layer;
}

} // namespace lintrel::serial
