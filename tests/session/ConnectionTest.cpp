// SPDX-License-Identifier: GPL-3.0-or-later
// The connection's states without a window: the simulated device, a port
// list the test writes, and retry ticks the test gives.
#include "../support/Patience.h"
#include "serial/sim/SimDevice.h"
#include "terminal/session/OpenProblem.h"
#include "terminal/session/Session.h"

#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace terminal;
using serial::sim::Op;

// The session asks for the list through this object, and a test changes List between two calls to
// change which device holds a name. Left empty, as in most tests here, it tells the session
// nothing about the port.
class ListedPorts : public PortSource {
public:
    std::vector<PortInfo> Ports() override { return List; }
    std::vector<PortInfo> List;
};

// Builds a session on a simulated port COM4 and records what it reports. No window or real timer
// is involved: events are called directly, and what the reader notices arrives while the loop
// runs.
struct ConnectionRig {
    ConnectionRig() {
        layer->AddPort("COM4");
        SessionServices services;
        services.Ports = ports;
        // A fixed time makes the text of a reconnect exact.
        services.TimeText = [] { return std::string("12:00:00"); };
        services.AccessHint = [](const std::string&) { return std::string(); };
        // Only notes whether the session wants ticks. The ticks themselves are RetryTick calls
        // made by the test, so retries happen at known points.
        services.RetryTimer = [this](bool run) { retrying = run; };
        // Read at each call, not copied here, so a test can change both pty answers after the
        // session exists.
        services.IsPseudoTerminal = [this](const std::string&) { return pty; };
        services.PtyLinkIdentity = [this](const std::string&) { return ptyLink; };
        session = std::make_unique<Session>(loop, layer, std::move(services));
        session->OnStatus = [this](const std::string& text, StatusKind) { statuses.push_back(text); };
        // An amended status is stored as the old text, an arrow and the new one, so one comparison
        // checks both.
        session->OnStatusAmended = [this](const std::string& was, const std::string& now) {
            statuses.push_back(was + " -> " + now);
        };
        // Clearing is stored as an empty text. LastStatus can then tell a status taken back from
        // none ever given, which reads (none).
        session->OnStatusCleared = [this] { statuses.push_back(""); };
        session->OnActive = [this](bool on) { active = on; };
        session->OnInputs = [this](std::optional<std::uint32_t> lines) { inputs = lines; };
        session->OnErrors = [this](const ErrorCounts& counts) { errors = counts.Counted; };
    }
    // Members are destroyed in reverse order, so statuses, inputs and the flags would go before
    // the session. Its callbacks write to them, so it has to be ended first.
    ~ConnectionRig() { session.reset(); }

    serial::sim::SimPort& Port() { return layer->Port("COM4"); }
    // Gives up after kPatience and returns false, so a change that never comes fails the test and
    // does not hang it.
    bool RunUntil(const std::function<bool()>& condition) { return loop.RunUntil(condition, kPatience); }
    std::string LastStatus() const { return statuses.empty() ? "(none)" : statuses.back(); }

    void Open() { session->OpenPressed("COM4", LineSettings{9600}); }
    // Brings the session into `state` by the events a user and a device give.
    bool Reach(SessionState state) {
        switch (state) {
        case SessionState::Closed:
            return true;
        case SessionState::Open:
            Open();
            return session->State() == SessionState::Open;
        // The link has to be down before the port is opened; set afterwards, the session would
        // already have gone to Open.
        case SessionState::Connecting: {
            serial::LinkState down;
            down.Up = down.EverUp = false;
            Port().SetLink(down);
            Open();
            return session->State() == SessionState::Connecting;
        }
        // The loss is noticed by the reader and reaches the session through the loop, so this
        // state has to be waited for, unlike the others.
        case SessionState::Waiting:
            Open();
            Port().Unplug();
            return RunUntil([&] { return session->State() == SessionState::Waiting; });
        // No sequence of events here leaves a session resting in this state, so asking for it is a
        // failure.
        case SessionState::Closing:
            return false;
        }
        return false;
    }

    // Declared before the session, which uses the loop, so that it is destroyed after it.
    serial::PlainMainLoop loop;
    std::shared_ptr<serial::sim::SimDeviceLayer> layer = std::make_shared<serial::sim::SimDeviceLayer>();
    std::shared_ptr<ListedPorts> ports = std::make_shared<ListedPorts>();
    std::unique_ptr<Session> session;
    std::vector<std::string> statuses;
    bool active = false;
    bool retrying = false;
    bool pty = false;
    std::string ptyLink; // what the port list says of the link the port was opened by
    std::optional<std::uint32_t> inputs;
    std::array<std::uint64_t, 4> errors{};
};

const char* Name(SessionState state) {
    switch (state) {
    case SessionState::Closed:
        return "closed";
    case SessionState::Connecting:
        return "connecting";
    case SessionState::Open:
        return "open";
    case SessionState::Waiting:
        return "waiting";
    case SessionState::Closing:
        return "closing";
    }
    return "?";
}

// Every state and every event, with what each must leave.
TEST(Connection, EveryStateTakesEveryEventAsItsTableSays) {
    using S = SessionState;
    struct Event {
        const char* name;
        // Takes the rig as an argument and captures nothing, because each case runs on a rig of
        // its own.
        std::function<void(ConnectionRig&)> give;
        // The state it leads to from closed, connecting, open, waiting.
        S after[4];
    };
    const Event events[] = {
        {"Open pressed", [](ConnectionRig& r) { r.Open(); }, {S::Open, S::Connecting, S::Open, S::Waiting}},
        {"link up",
         [](ConnectionRig& r) {
             // A default LinkState is a link that is up.
             r.Port().SetLink(serial::LinkState{});
             // The reader reads it, where there is one; the event is its notification.
             r.RunUntil([&] {
                 // A session with no port open has no reading, and the wait then ends at once.
                 // Otherwise it waits until the reader has seen the new link, since LineChanged
                 // acts on the last reading and would find the old one.
                 const auto reading = r.session->Comm().LineReading();
                 return !reading || reading->Link.Up;
             });
             r.session->LineChanged();
         },
         {S::Closed, S::Open, S::Open, S::Waiting}},
        {"Close pressed",
         [](ConnectionRig& r) { r.session->ClosePressed(); },
         {S::Closed, S::Closed, S::Closed, S::Closed}},
        {"hang-up request",
         [](ConnectionRig& r) { r.session->HangupRequest(); },
         {S::Closed, S::Closed, S::Waiting, S::Waiting}},
        {"retry tick, the port not back",
         [](ConnectionRig& r) { r.session->RetryTick(); },
         {S::Closed, S::Connecting, S::Open, S::Waiting}},
        {"line error",
         [](ConnectionRig& r) { r.session->LineError(serial::kCeFrame); },
         {S::Closed, S::Connecting, S::Open, S::Waiting}},
        {"lines changed",
         [](ConnectionRig& r) { r.session->LineChanged(); },
         {S::Closed, S::Connecting, S::Open, S::Waiting}},
    };
    // The order has to match that of the after arrays, as both are indexed by i.
    const S states[] = {S::Closed, S::Connecting, S::Open, S::Waiting};
    for (const Event& e : events) {
        for (std::size_t i = 0; i < std::size(states); ++i) {
            SCOPED_TRACE(std::string(e.name) + " when " + Name(states[i]));
            // A new rig for each of the 28 pairs, so that no event can affect the next case.
            ConnectionRig rig;
            ASSERT_TRUE(rig.Reach(states[i]));
            const auto errorsBefore = rig.errors;
            e.give(rig);
            EXPECT_EQ(rig.session->State(), e.after[i]) << Name(rig.session->State());
            // The button stays down while connecting and while waiting too: only Closed releases
            // it.
            EXPECT_EQ(rig.active, e.after[i] != S::Closed) << "the button follows";
            EXPECT_EQ(rig.retrying, e.after[i] == S::Waiting) << "retries only while waiting";
            // An error reported while closed or waiting belongs to no current opening and leaves
            // the counts alone.
            const bool counts = states[i] == S::Open || states[i] == S::Connecting;
            if (std::string(e.name) == "line error") {
                EXPECT_EQ(rig.errors != errorsBefore, counts) << "counted only on an opening that is on";
            }
        }
    }
}

TEST(Connection, OpeningSaysWhichPortAndWhyAndStaysClosed) {
    ConnectionRig rig;
    rig.layer->Layer().FailNext(Op::OpenDevice, serial::kErrorSharingViolation);
    EXPECT_THROW(rig.Open(), serial::ECommsError);
    EXPECT_EQ(rig.session->State(), SessionState::Closed);
    EXPECT_FALSE(rig.active);
    EXPECT_EQ(rig.LastStatus(), "COM4 is in use by another program.");
    rig.Open();
    EXPECT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_EQ(rig.LastStatus(), "Open: COM4 at 9600 8N1") << "the port's old news is replaced";
}

TEST(Connection, ALostPortIsWaitedForAndTakenUpAgainOnTheNextTick) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.Reach(SessionState::Waiting));
    EXPECT_EQ(rig.LastStatus(), "Port lost: waiting for COM4 to come back (tried twice a second)");
    // The port is there again, but the session looks for it only on a tick.
    rig.layer->AddPort("COM4");
    EXPECT_EQ(rig.session->State(), SessionState::Waiting) << "nothing happens between ticks";
    rig.session->RetryTick();
    EXPECT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_EQ(rig.LastStatus(), "Reconnected at 12:00:00");
    EXPECT_FALSE(rig.retrying);
    // The timer has been stopped, but a tick may already be queued. It must neither open the port
    // a second time nor disturb the connection.
    rig.session->RetryTick(); // a tick already on its way
    EXPECT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_TRUE(rig.session->Comm().IsOpen());
}

TEST(Connection, StaleEventsFromAnOpeningThatIsOverChangeNothing) {
    ConnectionRig rig;
    rig.Open();
    rig.session->ClosePressed();
    rig.statuses.clear();
    // A link-up and a hang-up after Close, a tick after a new Open.
    rig.session->LineChanged();
    rig.session->HangupRequest();
    EXPECT_EQ(rig.session->State(), SessionState::Closed);
    EXPECT_TRUE(rig.statuses.empty());
    rig.Open();
    rig.session->RetryTick();
    EXPECT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_EQ(rig.LastStatus(), "Open: COM4 at 9600 8N1") << "the opening's own news only";
}

// The device opens at once, but the session stays in Connecting until the reader reports the link
// up, and only then names the peer.
TEST(Connection, APortOnAnotherMachineIsOpenOnceItsLinkSaysSoNotByItsName) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.Reach(SessionState::Connecting));
    EXPECT_EQ(rig.LastStatus(), "Connecting to COM4");
    serial::LinkState up;
    up.Peer = "ser2net 4.6";
    rig.Port().SetLink(up);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.session->State() == SessionState::Open; }))
        << "the reader reads the link and the session follows";
    EXPECT_EQ(rig.LastStatus(), "Connected to COM4 (ser2net 4.6)");

    // A far end that broke its protocol ends the session; it is not waited for.
    serial::LinkState broken = up;
    broken.Up = false;
    // This error separates the case from a plain unplug. Without it the loss would lead to Waiting
    // and to retries against a server that answers wrongly.
    broken.Error = serial::kErrorInvalidData;
    broken.Reason = "the server broke the protocol";
    // The link's reason is set before the unplug, so it is already there when the reader finds the
    // port gone.
    rig.Port().SetLink(broken);
    rig.Port().Unplug();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.session->State() == SessionState::Closed; }));
    EXPECT_EQ(rig.LastStatus(), "COM4: the server broke the protocol");
}

TEST(Connection, WhatTheServerCallsItselfIsAddedToConnectedToWhenItComesAfter) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.Reach(SessionState::Connecting));
    // A link that is up but has no name yet, so the first message has no brackets.
    rig.Port().SetLink(serial::LinkState{});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.session->State() == SessionState::Open; }));
    EXPECT_EQ(rig.LastStatus(), "Connected to COM4");
    serial::LinkState named;
    // The escape, CR and LF are dropped and the printable rest is kept as it stands, which is why
    // [1m remains in the text shown.
    named.Peer = "\x1b[1mLab rack 3\r\n"; // a signature is the server owner's text: one line of it is shown
    rig.Port().SetLink(named);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.LastStatus() != "Connected to COM4"; }));
    EXPECT_EQ(rig.LastStatus(), "Connected to COM4 -> Connected to COM4 ([1mLab rack 3)");
    const std::size_t said = rig.statuses.size();
    named.Peer = "Lab rack 4";
    rig.Port().SetLink(named);
    // Waits until the new name has reached the session's reading. Comparing the count earlier
    // would pass before there was anything to report.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.session->Comm().LineReading()->Link.Peer == "Lab rack 4"; }));
    // Gives the session the direct chance to amend the text again; it must not, as the name was
    // already added once.
    rig.session->LineChanged();
    EXPECT_EQ(rig.statuses.size(), said) << "said once: " << rig.LastStatus();
}

TEST(Connection, ALostPtyIsNotWaitedForItsNumberGoesToAnotherProgramsPty) {
    ConnectionRig rig;
    // The same unplug that leads to Waiting for other ports has to end in Closed here, with the
    // retry timer not left running.
    rig.pty = true;
    rig.Open();
    rig.Port().Unplug();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.session->State() == SessionState::Closed; }));
    EXPECT_FALSE(rig.active);
    EXPECT_FALSE(rig.retrying);
    EXPECT_EQ(rig.LastStatus(),
              "Port lost: COM4 has closed. A pty never comes back: the next one under its number "
              "belongs to another program.");
}

TEST(Connection, ALinkToALostPtyIsTakenUpOnlyOnceItIsMadeAnew) {
    ConnectionRig rig;
    // The session remembers this text at opening and compares it on each tick. While it is
    // unchanged the link still points at the lost pty's number, whoever holds that number now.
    rig.ptyLink = "link as first made";
    ASSERT_TRUE(rig.Reach(SessionState::Waiting));
    rig.layer->AddPort("COM4"); // another program's pty under the lost number, the link unchanged
    // Two ticks, so that staying away is shown to last and not just to delay the reconnect by one.
    rig.session->RetryTick();
    rig.session->RetryTick();
    EXPECT_EQ(rig.session->State(), SessionState::Waiting);
    EXPECT_FALSE(rig.session->Comm().IsOpen());

    rig.ptyLink = "link made anew"; // the device started again
    rig.session->RetryTick();
    EXPECT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_EQ(rig.LastStatus(), "Reconnected at 12:00:00");

    // Lost again: the link as it was at the reconnect is the one that goes stale.
    rig.Port().Unplug();
    // The remembered text must be renewed by the reconnect. If the session still held the first
    // one, the unchanged second link would look new and be opened.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.session->State() == SessionState::Waiting; }));
    rig.layer->AddPort("COM4");
    rig.session->RetryTick();
    EXPECT_EQ(rig.session->State(), SessionState::Waiting);
}

TEST(Connection, APortOnAnotherMachineThatConnectedWhileOpeningSaysSo) {
    ConnectionRig rig;
    serial::LinkState up;
    // The link is already up when the port opens, so there is no Connecting message. This flag is
    // what makes the opening announce itself, where a local port only clears the status.
    up.Remote = true;
    up.Peer = "ser2net 4.6";
    rig.Port().SetLink(up);
    rig.Open();
    EXPECT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_EQ(rig.LastStatus(), "Connected to COM4 (ser2net 4.6)");
}

TEST(Connection, TheLinesAreReadByTheReaderNeverByTheCaller) {
    ConnectionRig rig;
    // Set before opening, so the reader's first reading already has it.
    rig.Port().SetModemStatus(serial::kMsCtsOn);
    rig.Open();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.inputs == serial::kMsCtsOn; }));
    // A device that takes its time to answer for its lines holds up only the reader.
    rig.Port().BlockCalls(Op::GetCommModemStatus);
    ASSERT_TRUE(rig.Port().WaitUntilBlocked(kPatience));
    // If LineChanged asked the device itself it would hang in the blocked call. The bound of one
    // second is wide, to allow for a slow machine.
    const auto start = std::chrono::steady_clock::now();
    rig.session->LineChanged();
    EXPECT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The reader has to be let go before the change below, or the new value would never be read.
    rig.Port().UnblockCalls();
    rig.Port().SetModemStatus(serial::kMsCtsOn | serial::kMsDsrOn);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.inputs == (serial::kMsCtsOn | serial::kMsDsrOn); }));
}

TEST(Connection, AnotherAdapterUnderTheLostNameIsLeftAlone) {
    ConnectionRig rig;
    const PortInfo lost{"COM4", "FT232R", "USB 0403:6001 serial A"};
    // Listed before opening, because the session can only compare against the identity it saw
    // then.
    rig.ports->List = {lost};
    ASSERT_TRUE(rig.Reach(SessionState::Waiting));
    // The name is the same and the identity differs, so a tick has to leave the port closed
    // although it could be opened.
    rig.ports->List = {{"COM4", "CH340", "USB 1a86:7523"}};
    rig.layer->AddPort("COM4");
    rig.session->RetryTick();
    rig.session->RetryTick();
    EXPECT_EQ(rig.session->State(), SessionState::Waiting);
    // The second tick finds the same stranger and must not repeat the message, which would
    // otherwise come twice a second.
    EXPECT_EQ(std::count(rig.statuses.begin(), rig.statuses.end(), rig.LastStatus()), 1) << "said once";
    EXPECT_NE(rig.LastStatus().find("Another device now holds the name (USB 1a86:7523)"), std::string::npos);
    // The first adapter is back under its name, so the next tick takes it up.
    rig.ports->List = {lost};
    rig.session->RetryTick();
    EXPECT_EQ(rig.session->State(), SessionState::Open);
}

TEST(Connection, NewLineSettingsReachAnOpenPortAtOnceAndARefusalLeavesTheLineAsItWas) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.Reach(SessionState::Open));
    LineSettings fast{115200, serial::TByteSize::_7, serial::TParity::Even};
    rig.session->ChangeSettings(fast);
    EXPECT_EQ(rig.Port().State().BaudRate, 115200u);
    EXPECT_EQ(rig.Port().State().ByteSize, 7);

    // The settings go to the port in more than one call. Here 57,600 is accepted and the next call
    // fails, so the session has to set 115,200 again to leave the line as it was.
    rig.Port().FailNext(Op::SetCommState, serial::kErrorInvalidParameter, 1, 1); // the second setting
    EXPECT_THROW(rig.session->ChangeSettings(LineSettings{57600}), serial::ECommsError);
    EXPECT_EQ(rig.Port().State().BaudRate, 115200u) << "the rate that went is taken back";
    // The session's own copy must stay at the old settings too, since the reconnect below applies
    // that copy to the port.
    EXPECT_EQ(rig.session->Settings(), fast);

    rig.Port().Unplug();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.session->State() == SessionState::Waiting; }));
    rig.layer->AddPort("COM4");
    rig.session->RetryTick();
    ASSERT_EQ(rig.session->State(), SessionState::Open);
    EXPECT_EQ(rig.Port().State().BaudRate, 115200u) << "a reconnect keeps the settings changed";
}

} // namespace
} // namespace lintrel::test

namespace lintrel::test {
namespace {

// Two terminals of one window: the port one holds (open, or waited for
// after a loss) is refused to the other, by name of the holder.
TEST(Connection, APortHeldByAnotherTerminalIsRefusedNamingItUntilItIsGivenBack) {
    serial::PlainMainLoop loop;
    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    layer->AddPort("COM4");
    auto claims = std::make_shared<terminal::PortClaims>();
    const auto make = [&](const std::string& name, std::vector<std::string>& said) {
        terminal::SessionServices services;
        services.Ports = std::make_shared<ListedPorts>();
        services.TimeText = [] { return std::string("12:00:00"); };
        services.RetryTimer = [](bool) {};
        services.Claims = claims;
        services.Holder = [name] { return name; };
        auto session = std::make_unique<terminal::Session>(loop, layer, std::move(services));
        session->OnStatus = [&said](const std::string& text, terminal::StatusKind) { said.push_back(text); };
        return session;
    };
    std::vector<std::string> firstSaid, secondSaid;
    auto first = make("tab 1", firstSaid);
    auto second = make("tab 2", secondSaid);
    first->OpenPressed("COM4", terminal::LineSettings{9600});
    ASSERT_EQ(first->State(), terminal::SessionState::Open);

    try {
        second->OpenPressed("COM4", terminal::LineSettings{115200});
        FAIL() << "a held port was opened twice";
    } catch (const terminal::OpenFailed& e) {
        EXPECT_EQ(terminal::ReasonOf(e), "COM4 is already open in tab 1: close it there to open it here.");
    }
    EXPECT_EQ(second->State(), terminal::SessionState::Closed);
    EXPECT_EQ(layer->Port("COM4").Opens(), 1);

    layer->Port("COM4").Unplug(); // waited for: still the first one's
    ASSERT_TRUE(loop.RunUntil([&] { return first->State() == terminal::SessionState::Waiting; }, kPatience));
    EXPECT_THROW(second->OpenPressed("COM4", terminal::LineSettings{9600}), terminal::OpenFailed);

    first->ClosePressed();
    layer->AddPort("COM4"); // plugged in again
    second->OpenPressed("COM4", terminal::LineSettings{9600});
    EXPECT_EQ(second->State(), terminal::SessionState::Open);
    EXPECT_THROW(first->OpenPressed("COM4", terminal::LineSettings{9600}), terminal::OpenFailed);
    second.reset(); // a terminal that goes gives its port back
    first->OpenPressed("COM4", terminal::LineSettings{9600});
    EXPECT_EQ(first->State(), terminal::SessionState::Open);
}

TEST(Connection, APortIsOneKeyUnderEveryNameItIsReachedBy) {
    EXPECT_EQ(terminal::PortKey("tcp://Lab:2000"), terminal::PortKey("TCP://lab:2000"));
    EXPECT_NE(terminal::PortKey("tcp://lab:2000"), terminal::PortKey("rfc2217://lab:2000"));
#ifndef _WIN32
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lintrel-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/dev/null", dir / "link");
    EXPECT_EQ(terminal::PortKey("null"), terminal::PortKey("/dev/null"));
    EXPECT_EQ(terminal::PortKey((dir / "link").string()), terminal::PortKey("/dev/null"));
    std::filesystem::remove_all(dir);
#else
    EXPECT_EQ(terminal::PortKey("com3"), terminal::PortKey("\\\\.\\COM3"));
#endif
}

} // namespace
} // namespace lintrel::test
