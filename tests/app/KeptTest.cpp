// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, as a user runs it: on an X server, in a home folder of
// the test's own, its window closed as a window manager closes it. What it
// keeps between runs there, and that the demo session (tools/run.sh) keeps
// nothing: its port is gone once the demo ends.
#include "tests/support/Patience.h"
#include "tests/support/posix/Child.h"
#include "tests/support/posix/XServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lintrel::test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port a kept file proposes, or "(none)".
std::string KeptPort(const std::string& kept) {
    std::istringstream lines(kept);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("port=", 0) == 0) {
            return line.substr(5);
        }
    }
    return "(none)";
}

class Rig {
public:
    Rig() {
        std::string pattern = (fs::temp_directory_path() / "lintrel-kept-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder_ = pattern;
        fs::create_directories(Home());
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all);
    }
    ~Rig() {
        device_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    fs::path Home() const { return folder_ / "home"; }
    fs::path Kept() const { return Home() / ".config/Lintrel/lintrel.ini"; }
    std::string DemoPort() const { return (folder_ / "demo-port").string(); }
    XServer& X() { return x_; }

    // The demo device, on a link of the test's own.
    bool StartDemoDevice() {
        device_ = std::make_unique<Child>(std::vector<std::string>{LINTREL_DEMO_DEVICE, "--link", DemoPort()},
                                          std::map<std::string, std::string>{});
        return Eventually([&] { return fs::exists(DemoPort()) || device_->Exited(); }) && !device_->Exited();
    }

    // Runs lintrel with `args` until its window is up, closes the window, and
    // gives its exit status (-1: it did not end so).
    int RunAndClose(const std::vector<std::string>& args) {
        std::vector<std::string> command{LINTREL_APP};
        command.insert(command.end(), args.begin(), args.end());
        const std::string output = (folder_ / "lintrel.out").string();
        Child lintrel(command,
                      {{"HOME", Home().string()},
                       {"XDG_CONFIG_HOME", (Home() / ".config").string()},
                       {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
                       {"DISPLAY", x_.Display()},
                       {"QT_QPA_PLATFORM", "xcb"},
                       {"WAYLAND_DISPLAY", ""}},
                      output);
        const bool closed = Eventually([&] { return x_.AskToClose(lintrel.Pid()) || lintrel.Exited(); });
        const std::optional<int> status = lintrel.Wait();
        EXPECT_TRUE(closed && status) << "lintrel's window did not come up and close; it said:\n"
                                      << ReadFile(output);
        return status.value_or(-1);
    }

private:
    fs::path folder_;
    XServer x_;
    std::unique_ptr<Child> device_;
};

TEST(Kept, TheDemoSessionKeepsNothingSoTheNextStartProposesTheUsersPort) {
    Rig rig;
    if (!rig.X().Running()) {
        GTEST_SKIP() << "no X server (Xvfb) to run the program on";
    }
    ASSERT_TRUE(rig.StartDemoDevice());
    // What tools/run.sh starts.
    const std::vector<std::string> demo{"--fresh", "--port", rig.DemoPort(), "--open"};

    ASSERT_EQ(rig.RunAndClose(demo), 0);
    EXPECT_FALSE(fs::exists(rig.Kept())) << "the demo as a first start keeps nothing";

    // The user's own session keeps its port (which shows that closing the window keeps)...
    ASSERT_EQ(rig.RunAndClose({"--port", "/dev/ttyUSB7"}), 0);
    const std::string kept = ReadFile(rig.Kept());
    ASSERT_EQ(KeptPort(kept), "/dev/ttyUSB7");

    // ...and the demo leaves it as it was,
    ASSERT_EQ(rig.RunAndClose(demo), 0);
    EXPECT_EQ(KeptPort(ReadFile(rig.Kept())), "/dev/ttyUSB7");
    EXPECT_TRUE(ReadFile(rig.Kept()) == kept) << "the rest of the kept file as it was too";

    // so the next plain start proposes the user's port again, not the demo's.
    ASSERT_EQ(rig.RunAndClose({}), 0);
    EXPECT_EQ(KeptPort(ReadFile(rig.Kept())), "/dev/ttyUSB7");
}

} // namespace
} // namespace lintrel::test
