// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/ports/PortList.h"
#include "../support/Pty.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lintrel::test {
namespace {

using namespace terminal;
namespace fs = std::filesystem;

TEST(PortList, NaturalOrder) {
    EXPECT_TRUE(NaturalLess("ttyS2", "ttyS10"));
    EXPECT_FALSE(NaturalLess("ttyS10", "ttyS2"));
    EXPECT_TRUE(NaturalLess("ttyACM0", "ttyS0"));
    EXPECT_TRUE(NaturalLess("ttyUSB", "ttyUSB0"));
    EXPECT_TRUE(NaturalLess("ttyS02", "ttyS3"));
    EXPECT_FALSE(NaturalLess("ttyS1", "ttyS1"));
}

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(::testing::TempDir()) / ("sysfs-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "class" / "tty");
    }
    void TearDown() override { fs::remove_all(root); }

    void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    // A tty whose device is `device` (relative to root), or none.
    void Tty(const std::string& name, const std::string& device, const std::string& type = "") {
        const fs::path dir = root / "class" / "tty" / name;
        fs::create_directories(dir);
        if (!device.empty()) {
            fs::create_directories(root / device);
            fs::create_directory_symlink(root / device, dir / "device");
        }
        if (!type.empty()) {
            Write(dir / "type", type);
        }
    }

    fs::path root;
};

TEST_F(FakeSysfs, ListsRealPortsInNaturalOrderWithUsbDetails) {
    Tty("tty0", "");                                   // a console: no device
    Tty("ttyS10", "devices/platform/serial8250", "4"); // a real UART
    Tty("ttyS2", "devices/pnp0/00:04", "4");
    Tty("ttyS3", "devices/platform/serial8250", "0"); // no UART behind it
    Tty("ttyUSB0", "devices/usb1/1-1/1-1:1.0/ttyUSB0");
    Write(root / "devices/usb1/1-1/idVendor", "0403");
    Write(root / "devices/usb1/1-1/idProduct", "6001");
    Write(root / "devices/usb1/1-1/manufacturer", "FTDI");
    Write(root / "devices/usb1/1-1/product", "FT232R USB UART");
    Write(root / "devices/usb1/1-1/serial", "A50285BI");
    Tty("ttyACM0", "devices/usb1/1-2/1-2:1.0");
    Write(root / "devices/usb1/1-2/idVendor", "2e8a");
    Write(root / "devices/usb1/1-2/idProduct", "000a");

    const auto ports = ScanSysfs(root);
    std::vector<std::string> names;
    for (const auto& p : ports) {
        names.push_back(p.Name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS2", "ttyS10", "ttyUSB0"}));
    EXPECT_EQ(ports[0].Description, "USB 2e8a:000a");
    EXPECT_EQ(ports[1].Description, "");
    EXPECT_EQ(ports[3].Description, "FTDI FT232R USB UART, serial A50285BI");
    // What a reconnect checks: the same adapter, not whatever takes the name.
    EXPECT_EQ(IdentityOf(ports, "ttyUSB0"), "USB 0403:6001 serial A50285BI");
    EXPECT_EQ(IdentityOf(ports, "/dev/ttyACM0"), "USB 2e8a:000a");
    EXPECT_EQ(IdentityOf(ports, "ttyS2"), "");
    EXPECT_EQ(IdentityOf(ports, "ttyUSB9"), "");
}

TEST_F(FakeSysfs, NoTtyClassGivesNoPorts) {
    fs::remove_all(root / "class");
    EXPECT_TRUE(ScanSysfs(root).empty());
}

// A pty is told by its node; a link to one is a name its user chose, and keeps.
TEST(PortList, APtyIsKnownByItsOwnNodeNotByALinkToIt) {
    Pty pty;
    const std::string link = ::testing::TempDir() + "lintrel-pty-link";
    fs::remove(link);
    fs::create_symlink(pty.Path(), link);
    struct Case {
        std::string name;
        bool pty;
    };
    const Case cases[] = {
        {pty.Path(), true},          // its own node
        {link, false},               // a name its user gave it
        {"/dev/ptmx", false},        // the multiplexer
        {"/dev/null", false},        // another character device
        {"null", false},             // "/dev/null", as the port box takes it
        {"/dev/pts/no-such", false}, // nothing there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPseudoTerminal(c.name), c.pty);
        EXPECT_EQ(PtyLinkIdentity(c.name).empty(), c.name != link) << "only a link to a pty has one";
    }
    // The same link keeps its identity; a link made anew to the same pty has another.
    const std::string first = PtyLinkIdentity(link);
    EXPECT_EQ(PtyLinkIdentity(link), first);
    fs::remove(link);
    fs::create_symlink(pty.Path(), link + ".new");
    fs::rename(link + ".new", link);
    EXPECT_NE(PtyLinkIdentity(link), first);
    fs::remove(link);
    EXPECT_EQ(PtyLinkIdentity(link), "") << "a link that is gone";
}

} // namespace
} // namespace lintrel::test
