// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's serial ports as Windows publishes them: the values of
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, whose data are the names;
// a USB adapter's description from SetupAPI, where the system has one.
#include "terminal/ports/PortList.h"

#include "serial/win32/WinApi.h"

#include <algorithm>
#include <map>
#include <setupapi.h>
#include <stdexcept>

namespace lintrel::terminal {

namespace {

// Lists the serial ports that Windows records in the registry. Ports() first has FriendlyNames
// build a map of device descriptions, then walks the SERIALCOMM values and looks up each port in
// that map. Names from both sides pass through Narrow, so they compare as the same ANSI text. The
// sorted list is returned or, after a failure in the walk, travels inside a PortListError.
std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // The port is opened by its ANSI name, so that is the one to show.
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    // The first call only measured. It was given an explicit length, so size counts no terminating
    // null and the string gets exactly the converted bytes.
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                          nullptr);
    return narrow;
}

// Registry strings may be stored with or without a terminating null, so trailing nulls are dropped
// here: 10 bytes holding "COM3" and a null give 5 characters, then 4.
std::wstring StringData(const std::vector<BYTE>& data, DWORD length) {
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), length / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

// What the ports class says of its devices, by port name: the friendly name
// ("USB Serial Port (COM7)") and the device's instance ID, which holds a USB
// adapter's vendor, product and serial number.
struct About {
    std::string Friendly;
    std::string Instance;
};
std::map<std::string, About> FriendlyNames() {
    std::map<std::string, About> names;
    static const GUID ports = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    // DIGCF_PRESENT leaves out devices that were installed once but are not there now. If this
    // fails the map stays empty, and ports are still listed, by name alone.
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&ports, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return names;
    }
    SP_DEVINFO_DATA device{};
    // SetupAPI tells the structure's version by cbSize and refuses the call when it is not set.
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not as a null key. One device without
        // a readable key does not end the walk.
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t port[256] = {};
        // One wchar_t is held back from the size, so the zeroed array stays terminated even if the
        // stored value is not.
        DWORD size = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                                              &size) == ERROR_SUCCESS &&
                           type == REG_SZ;
        ::RegCloseKey(key);
        if (!named) {
            continue;
        }
        // The entry is created here even if both queries below fail; its strings are then empty.
        // Two devices with the same port name share one entry.
        About& about = names[Narrow(port)];
        wchar_t friendly[512] = {};
        if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(friendly),
                                                sizeof friendly - sizeof(wchar_t), nullptr)) {
            about.Friendly = Narrow(friendly);
        }
        wchar_t instance[512] = {};
        // The size counts characters here, while the property call above takes bytes.
        if (::SetupDiGetDeviceInstanceIdW(devices, &device, instance, 511, nullptr)) {
            about.Instance = Narrow(instance);
        }
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return names;
}

class RegistryPorts final : public PortSource {
public:
    std::vector<PortInfo> Ports() override {
        std::vector<PortInfo> ports;
        HKEY key = nullptr;
        // A missing key is no ports, not an error.
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return ports;
        }
        const std::map<std::string, About> friendly = FriendlyNames();
        // A failure is only noted inside the loop, because the key must still be closed and the
        // ports found so far sorted before anything is thrown.
        std::string failure;
        for (DWORD i = 0;; ++i) {
            // Registry value names have at most 16383 characters, so this buffer holds any of them
            // with its null, and only the data may need more room.
            std::vector<wchar_t> name(16384);
            std::vector<BYTE> data(1024);
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size());
            DWORD type = 0;
            LONG result =
                ::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
            if (result == ERROR_MORE_DATA) {
                data.resize(dataLength);
                // The length is both input and output: the first call may have overwritten it, so
                // it must say the full buffer size again. dataLength already holds the size
                // needed.
                nameLength = static_cast<DWORD>(name.size());
                result = ::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(),
                                         &dataLength);
            }
            if (result == ERROR_NO_MORE_ITEMS) {
                break;
            }
            const std::string valueName = Narrow(std::wstring(name.data(), nameLength));
            if (result != ERROR_SUCCESS) {
                failure = "Failed to get data for '" + valueName + "'";
                break;
            }
            if (type != REG_SZ && type != REG_EXPAND_SZ) {
                failure = "Invalid data type for '" + valueName + "'";
                break;
            }
            const std::string port = Narrow(StringData(data, dataLength));
            const auto about = friendly.find(port);
            if (about == friendly.end()) {
                // A port that SetupAPI does not know is still listed, without description or
                // instance.
                ports.push_back({port, "", ""});
            } else {
                ports.push_back({port, about->second.Friendly, about->second.Instance});
            }
        }
        ::RegCloseKey(key);
        // Being stable, the sort leaves ports whose names compare equal in registry order.
        std::stable_sort(ports.begin(), ports.end(),
                         [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.Name, b.Name); });
        if (!failure.empty()) {
            throw PortListError(failure, std::move(ports));
        }
        return ports;
    }
};

} // namespace

std::shared_ptr<PortSource> SystemPortSource() {
    return std::make_shared<RegistryPorts>();
}

std::string SystemPortKey(const std::string& name) {
    std::string key = name.starts_with("\\\\.\\") ? name.substr(4) : name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

bool IsPseudoTerminal(const std::string&) {
    return false;
}

std::string PtyLinkIdentity(const std::string&) {
    return {};
}

} // namespace lintrel::terminal
