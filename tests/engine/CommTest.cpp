// SPDX-License-Identifier: GPL-3.0-or-later
#include "../support/Recorder.h"
#include "serial/sim/SimDevice.h"

#include <algorithm>
#include <thread>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace std::chrono_literals;
using sim::Op;

// A component wired to a simulated port and a recorder, built afresh for a test so that no state
// carries over. A test scripts the device through port, acts through comm, and runs the loop until
// rec or port shows the outcome, because notifications are delivered only while the loop runs. The
// members are initialised in the order declared: port needs layer, and comm needs both loop and
// layer.
struct CommRig {
    CommRig() : port(layer->AddPort("COM1")) {
        comm.SetCommName("COM1");
        rec.Attach(comm);
    }
    bool RunUntil(const std::function<bool()>& pred) { return loop.RunUntil(pred, kPatience); }
    // Compares whole entries of the port's call log, arguments included: "SetCommMask 480" has to
    // be given in full, while "SetCommState" is logged bare.
    int Calls(const std::string& name) const {
        const auto calls = port.Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }

    PlainMainLoop loop;
    std::shared_ptr<sim::SimDeviceLayer> layer = std::make_shared<sim::SimDeviceLayer>();
    sim::SimPort& port;
    TComm comm{loop, layer};
    Recorder rec;
};

// The length is narrowed to 16 bits, so a test's string must stay within 65,535 bytes; 65,536
// would arrive as length 0. The result says whether the bytes were accepted for sending, not
// whether they were written.
bool Send(TComm& comm, const std::string& bytes) {
    return comm.SendData(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::uint16_t>(bytes.size()));
}

// Reads the properties of a component that was never opened. Other tests lean on these values,
// such as 9600 baud for a setter that changes nothing and DTR enabled at opening.
TEST(Comm, DefaultsAreTheComponentsOwn) {
    PlainMainLoop loop;
    TComm comm(loop, std::make_shared<sim::SimDeviceLayer>());
    EXPECT_EQ(comm.CommName(), "COM2");
    EXPECT_EQ(comm.BaudRate(), 9600u);
    EXPECT_FALSE(comm.ParityCheck());
    EXPECT_FALSE(comm.Outx_CtsFlow());
    EXPECT_FALSE(comm.Outx_DsrFlow());
    EXPECT_EQ(comm.DtrControl(), TDtrControl::DtrEnable);
    EXPECT_FALSE(comm.DsrSensitivity());
    EXPECT_TRUE(comm.TxContinueOnXoff());
    EXPECT_TRUE(comm.Outx_XonXoffFlow());
    EXPECT_TRUE(comm.Inx_XonXoffFlow());
    EXPECT_FALSE(comm.ReplaceWhenParityError());
    EXPECT_FALSE(comm.IgnoreNullChar());
    EXPECT_EQ(comm.RtsControl(), TRtsControl::RtsEnable);
    EXPECT_EQ(comm.XonLimit(), 500);
    EXPECT_EQ(comm.XoffLimit(), 500);
    EXPECT_EQ(comm.ByteSize(), TByteSize::_8);
    EXPECT_EQ(comm.Parity(), TParity::None);
    EXPECT_EQ(comm.StopBits(), TStopBits::_1);
    EXPECT_EQ(comm.XonChar(), 17);
    EXPECT_EQ(comm.XoffChar(), 19);
    EXPECT_EQ(comm.ReplacedChar(), 0);
    EXPECT_EQ(comm.ReadIntervalTimeout(), 100u);
    EXPECT_EQ(comm.ReadTotalTimeoutMultiplier(), 0u);
    EXPECT_EQ(comm.ReadTotalTimeoutConstant(), 0u);
    EXPECT_EQ(comm.WriteTotalTimeoutMultiplier(), 0u);
    EXPECT_EQ(comm.WriteTotalTimeoutConstant(), 0u);
    EXPECT_FALSE(comm.IsOpen());
}

// BuildDcb lays the settings over the record the device reported. The test feeds it a record with
// marks in it, to tell which fields are replaced and which are kept.
TEST(Comm, LineRecordFollowsTheSettings) {
    PlainMainLoop loop;
    TComm comm(loop, std::make_shared<sim::SimDeviceLayer>());
    Dcb reported;
    reported.EofChar = 26;
    reported.Flags = 0xFFFFFFFFu; // nothing of the old flag word survives

    // The settings that are on by default and would put bits in the flag word are switched off
    // here, so that the exact value below has few parts.
    comm.SetTxContinueOnXoff(false);
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
    comm.SetRtsControl(TRtsControl::RtsDisable);
    comm.SetBaudRate(115200);
    Dcb dcb = comm.BuildDcb(reported);
    // 0x11 is 0x01 for fBinary plus 0x10, the DTR field at bit 4 holding 1 for enabled. RTS
    // disabled is 0 in its own field and adds nothing.
    EXPECT_EQ(dcb.Flags, 0x11u) << "fBinary and DTR enabled";
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.XonLim, 500);
    EXPECT_EQ(dcb.EofChar, 26) << "fields without a setting keep what the device reported";

    struct Case {
        const char* name;
        std::function<void(TComm&)> change;
        std::function<bool(const Dcb&)> holds;
    };
    const Case cases[] = {
        {"5-bit bytes", [](TComm& c) { c.SetByteSize(TByteSize::_5); },
         [](const Dcb& d) { return d.ByteSize == 5; }},
        {"DTR and RTS disabled",
         [](TComm& c) {
             c.SetDtrControl(TDtrControl::DtrDisable);
             c.SetRtsControl(TRtsControl::RtsDisable);
         },
         [](const Dcb& d) { return d.DtrControl() == 0 && d.RtsControl() == 0; }},
        {"DTR handshake", [](TComm& c) { c.SetDtrControl(TDtrControl::DtrHandshake); },
         [](const Dcb& d) { return d.DtrControl() == 2; }},
        {"RTS toggle", [](TComm& c) { c.SetRtsControl(TRtsControl::RtsTransmissionAvailable); },
         [](const Dcb& d) { return d.RtsControl() == 3; }},
        {"mark parity, 1.5 stop bits",
         [](TComm& c) {
             c.SetParity(TParity::Mark);
             // The record holds codes, not counts: 1.5 stop bits is stored as 1 and mark parity as
             // 3, which is what the check of this case compares.
             c.SetStopBits(TStopBits::_1_5);
         },
         [](const Dcb& d) { return d.Parity == 3 && d.StopBits == 1; }},
        {"flow and error flags",
         [](TComm& c) {
             c.SetParityCheck(true);
             c.SetOutx_CtsFlow(true);
             c.SetOutx_DsrFlow(true);
             c.SetDsrSensitivity(true);
             c.SetReplaceWhenParityError(true);
             c.SetIgnoreNullChar(true);
             c.SetReplacedChar('?');
         },
         [](const Dcb& d) {
             // fAbortOnError must be clear although the reported record had all its bits set, so
             // the flags come from the settings alone.
             return d.Has(Dcb::fParity) && d.Has(Dcb::fOutxCtsFlow) && d.Has(Dcb::fOutxDsrFlow) &&
                    d.Has(Dcb::fDsrSensitivity) && d.Has(Dcb::fErrorChar) && d.Has(Dcb::fNull) &&
                    !d.Has(Dcb::fAbortOnError) && d.ErrorChar == '?';
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new component per case starts from the defaults; with a shared one, the parity of one
        // case would still be set in the next.
        TComm fresh(loop, std::make_shared<sim::SimDeviceLayer>());
        c.change(fresh);
        EXPECT_TRUE(c.holds(fresh.BuildDcb(reported)));
    }
}

TEST(Comm, OpeningPreparesTheDeviceInOrder) {
    CommRig rig;
    rig.comm.SetReadIntervalTimeout(20);
    rig.comm.SetBaudRate(19200);
    rig.comm.Open();
    // The two workers do their first steps on their own threads, so these may come after Open has
    // returned. Both are waited for before the call log is read.
    ASSERT_TRUE(rig.RunUntil([&] {
        return rig.rec.Count("txempty") == 1 && rig.Calls("SetCommMask 480") == 1;
    })) << "a fresh writer reports its empty queue, the reader sets its event mask";
    const auto calls = rig.port.Calls();
    const std::vector<std::string> expected = {"Open",         "IsCommHandle",    "SetupComm 4096 4096",
                                               "PurgeComm 15", "GetCommTimeouts", "SetCommTimeouts",
                                               "GetCommState", "SetCommState"};
    // This has to stop the test when the log is short, since the next line takes the first eight
    // entries without a further check. Later entries come from the workers and are not compared.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 8), expected);
    EXPECT_EQ(rig.port.Timeouts().ReadIntervalTimeout, 20u);
    EXPECT_EQ(rig.port.State().BaudRate, 19200u);
}

TEST(Comm, SettersTransferTheirGroupOnlyWhenAValueChangesOnAnOpenPort) {
    CommRig rig;
    rig.comm.Open();
    // Counted after Open, because opening transfers both groups itself; the checks below are
    // relative to these numbers.
    const int states = rig.Calls("SetCommState");
    const int timeouts = rig.Calls("SetCommTimeouts");

    rig.comm.SetBaudRate(9600);           // unchanged
    rig.comm.SetParity(TParity::Even);    // stored only
    rig.comm.SetCommName("COM7");         // stored only
    rig.comm.SetReadIntervalTimeout(100); // unchanged
    EXPECT_EQ(rig.Calls("SetCommState"), states);
    EXPECT_EQ(rig.Calls("SetCommTimeouts"), timeouts);
    // Even parity is held by the component only, so the port still has the value from opening. It
    // goes out with the next change that transfers the line settings.
    EXPECT_EQ(rig.port.State().Parity, Dcb::kNoParity);

    // From 8 bits to 7 is a real change on an open port, so the line settings are sent once, and
    // the stored even parity goes with them.
    rig.comm.SetByteSize(TByteSize::_7);
    EXPECT_EQ(rig.Calls("SetCommState"), states + 1);
    EXPECT_EQ(rig.port.State().Parity, Dcb::kEvenParity) << "the whole group travels";
    // A value the driver refuses is said so, and the component keeps what the port has.
    rig.port.FailNext(Op::SetCommState, kErrorInvalidParameter);
    EXPECT_THROW(rig.comm.SetBaudRate(1234), ECommsError);
    // Both sides are checked: if the component kept 1234 while the port stayed at 9600, a later
    // transfer of the group would carry the refused rate again.
    EXPECT_EQ(rig.comm.BaudRate(), 9600u);
    EXPECT_EQ(rig.port.State().BaudRate, 9600u);
    rig.comm.SetWriteTotalTimeoutConstant(50);
    EXPECT_EQ(rig.Calls("SetCommTimeouts"), timeouts + 1);
    EXPECT_EQ(rig.port.Timeouts().WriteTotalTimeoutConstant, 50u);
    rig.comm.Close();

    rig.comm.SetByteSize(TByteSize::_6); // closed: stored only
    // The two transfers are the change to 7 bits and the refused rate, which counts as a call
    // although it failed. The change to 6 bits after closing adds none.
    EXPECT_EQ(rig.Calls("SetCommState"), states + 2);
}

// Each case makes one step of opening fail, then opens the same component again. The second
// attempt shows that the failed one released what it had taken and that nothing of it lingers.
TEST(Comm, EachOpeningFailureHasItsMessageAndLeavesThePortClosed) {
    struct Case {
        const char* message;
        std::function<void(CommRig&)> arrange;
    };
    // The messages are compared exactly, so the trailing space in the comm handle message counts.
    // The write thread case gives FailNext two more arguments than the read thread case, so that
    // the reader's thread is made and the writer's is the one refused.
    const Case cases[] = {
        {"Error opening serial port", [](CommRig& r) { r.comm.SetCommName("COM9"); }},
        {"Error opening serial port", [](CommRig& r) { r.layer->Layer().FailNext(Op::OpenDevice, 5); }},
        {"File handle is not a comm handle ", [](CommRig& r) { r.port.FailNext(Op::IsCommHandle, 1); }},
        {"Cannot setup comm buffer", [](CommRig& r) { r.port.FailNext(Op::SetupComm, 31); }},
        {"Cannot set line settings", [](CommRig& r) { r.port.FailNext(Op::SetCommState, 87); }},
        {"Cannot set line settings", [](CommRig& r) { r.port.FailNext(Op::GetCommState, 31); }},
        {"Unable to create event", [](CommRig& r) { r.layer->Layer().FailNext(Op::CreateEvent, 8); }},
        {"Unable to create read thread", [](CommRig& r) { r.layer->Layer().FailNext(Op::CreateThread, 8); }},
        {"Unable to create write thread",
         [](CommRig& r) { r.layer->Layer().FailNext(Op::CreateThread, 8, 1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CommRig rig;
        c.arrange(rig);
        const auto start = std::chrono::steady_clock::now();
        // OpenError gives the failure's message as text and an empty string when the opening
        // succeeds.
        EXPECT_EQ(OpenError(rig.comm), c.message);
        // When the writer cannot be made, the reader was never started: it is
        // released at once, not after the time a running worker gets.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(rig.comm.IsOpen());
        EXPECT_FALSE(rig.port.IsOpen()) << "the device was closed again";
        EXPECT_FALSE(Send(rig.comm, "x"));

        // Needed for the case that chose COM9, a port the layer does not have; in the others the
        // name is already this one.
        rig.comm.SetCommName("COM1");
        ASSERT_EQ(OpenError(rig.comm), "") << "the component is still usable";
        EXPECT_TRUE(rig.comm.IsOpen());
        EXPECT_TRUE(Send(rig.comm, "ok"));
        // An exact match: the "x" refused above must not turn up before "ok", as it would had it
        // been queued while the port was closed.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Written() == "ok"; }));
    }
}

// The second Open must fail before it touches the running workers, so traffic in both directions
// is tried afterwards.
TEST(Comm, OpeningAnOpenPortFailsAndLeavesItWorking) {
    CommRig rig;
    rig.comm.Open();
    EXPECT_EQ(OpenError(rig.comm), "This serial port already opened");
    EXPECT_TRUE(rig.comm.IsOpen());
    EXPECT_TRUE(Send(rig.comm, "still"));
    rig.port.Arrive("here");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Written() == "still" && rig.rec.Bytes == "here"; }));
}

TEST(Comm, SendDataRefusesWhatItCannotSend) {
    CommRig rig;
    EXPECT_FALSE(Send(rig.comm, "closed"));
    rig.comm.Open();
    // The port is open and the pointer is valid, so the length of 0 alone is the ground for
    // refusing.
    EXPECT_FALSE(rig.comm.SendData(reinterpret_cast<const std::uint8_t*>("x"), 0));
    EXPECT_TRUE(Send(rig.comm, "a"));
    EXPECT_TRUE(Send(rig.comm, "b"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Written() == "ab"; }));

    rig.port.FailNext(Op::WriteFile, kErrorGenFailure);
    // True means queued. The write fails later on the writer's thread, and the caller learns of it
    // from the hangup notification, after which sending is refused even before Close.
    EXPECT_TRUE(Send(rig.comm, "fails"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; }));
    EXPECT_FALSE(Send(rig.comm, "after the writer ended"));
    rig.comm.Close();
    EXPECT_FALSE(Send(rig.comm, "closed again"));
}

// Reader and writer meet the lost device on separate threads, in an order that varies, so the test
// is repeated to catch a second request that shows up only in some orders.
TEST(Comm, OneDisconnectAsksForOneHangupAndSendingStopsThere) {
    // Both directions busy when the device goes: the reader and the writer both fail.
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        CommRig rig;
        rig.port.SetWritesPend(true);
        rig.comm.Open();
        ASSERT_TRUE(Send(rig.comm, "pending"));
        // Without this wait the port could be unplugged before the writer had begun, and only the
        // reader would be inside an operation.
        ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
        rig.port.Unplug();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; }));
        EXPECT_FALSE(Send(rig.comm, "after the request")) << "the bytes would only be dropped";
        rig.comm.Close(); // both workers have ended: a second request would be queued by now
        // Running the loop delivers whatever is still queued, so a second request would raise the
        // count to 2 here.
        rig.loop.RunFor(5ms);
        EXPECT_EQ(rig.rec.Count("hangup"), 1);
    }
}

TEST(Comm, TheLinesStateIsReadAndSetOnTheOpenPort) {
    CommRig rig;
    std::uint32_t status = 0;
    EXPECT_FALSE(rig.comm.GetModemStatus(status)) << "closed";
    EXPECT_FALSE(rig.comm.SetDtr(true));

    // One line is set against its default and the other left at it, so the two checks after
    // opening tell the settings apart from a fixed start state.
    rig.comm.SetRtsControl(TRtsControl::RtsDisable);
    rig.comm.Open();
    EXPECT_TRUE(rig.port.Dtr()) << "at opening the lines follow the settings";
    EXPECT_FALSE(rig.port.Rts());
    rig.port.SetModemStatus(kMsCtsOn | kMsRlsdOn);
    ASSERT_TRUE(rig.comm.GetModemStatus(status));
    EXPECT_EQ(status, kMsCtsOn | kMsRlsdOn);
    // SetRts and SetDtr drive the lines of the open port directly, here to the opposite of what
    // opening had set.
    EXPECT_TRUE(rig.comm.SetRts(true));
    EXPECT_TRUE(rig.comm.SetDtr(false));
    EXPECT_TRUE(rig.port.Rts());
    EXPECT_FALSE(rig.port.Dtr());
    rig.comm.Close();

    rig.port.SetNoModemLines(); // a pty, say
    rig.comm.Open();
    EXPECT_FALSE(rig.comm.GetModemStatus(status));
    // The error code is read straight after the call that failed, before another call can replace
    // it. Opening itself works on a port without modem lines; only reading and setting them is
    // refused.
    EXPECT_EQ(LastError(), kErrorNotSupported);
    EXPECT_FALSE(rig.comm.SetRts(true));
    EXPECT_EQ(LastError(), kErrorNotSupported);
}

// The break takes its place in the same queue as the bytes. The port notes the time and the bytes
// written so far at both edges, which lets the test check order and length after the fact.
TEST(Comm, ABreakHoldsTheLineForItsTimeAfterTheBytesBeforeItAndACloseCutsItShort) {
    CommRig rig;
    EXPECT_FALSE(rig.comm.SendBreak(250)) << "closed";
    rig.comm.Open();
    ASSERT_TRUE(Send(rig.comm, "before"));
    ASSERT_TRUE(rig.comm.SendBreak(250));
    ASSERT_TRUE(Send(rig.comm, "after"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Written() == "beforeafter"; }));
    const auto breaks = rig.port.Breaks();
    // One break makes two entries, on and then off. Both say 6 bytes written, the length of
    // "before", so "after" was held back until the line was released.
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_TRUE(breaks[0].On);
    EXPECT_FALSE(breaks[1].On);
    EXPECT_GE(breaks[1].At - breaks[0].At, 250ms);
    EXPECT_EQ(breaks[0].Written, 6u) << "the bytes before went first";
    EXPECT_EQ(breaks[1].Written, 6u) << "the bytes after waited for the line";

    ASSERT_TRUE(rig.comm.SendBreak(60'000));
    // The third entry is the start of the long break, so Close is called while the line is held.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Breaks().size() == 3; }));
    const auto closing = std::chrono::steady_clock::now();
    rig.comm.Close();
    // Far below the 60 seconds asked for, yet wide enough for a slow machine; waiting the break
    // out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
    ASSERT_EQ(rig.port.Breaks().size(), 4u);
    EXPECT_FALSE(rig.port.Breaks().back().On) << "the line is let go";
}

// Bytes the device has accepted may still sit in its output queue, and a break set then would cut
// into them. The test covers the three ways this wait ends: the queue empties, it takes too long,
// or the port is closed.
TEST(Comm, ABreakWaitsForTheBytesBeforeItToLeaveTheLineButNotForALineThatStopped) {
    CommRig rig;
    rig.port.HoldOutput(true); // a slow line: what the device takes leaves later
    rig.comm.Open();
    // At the default 9600 baud with ten bits to a byte, 960 bytes are one second of line time.
    ASSERT_TRUE(Send(rig.comm, std::string(960, 'x')));
    ASSERT_TRUE(rig.comm.SendBreak(100));
    // Three looks at the queue show that the writer has reached the break and is waiting. Without
    // this, an empty list of breaks could just mean that it had not got there yet.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Calls("OutputQueued") >= 3; }));
    EXPECT_TRUE(rig.port.Breaks().empty()) << "not while the bytes are still going out";
    // Taken before the output is released, so a break that starts at or after this moment cannot
    // have begun while the bytes were held.
    const auto gone = std::chrono::steady_clock::now();
    rig.port.LetOutputGo();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Breaks().size() == 2; }));
    EXPECT_EQ(rig.port.Breaks()[0].Queued, 0u);
    EXPECT_GE(rig.port.Breaks()[0].At, gone);

    // A line held still (flow control) is waited for a while, then the break goes anyway.
    ASSERT_TRUE(Send(rig.comm, "stuck"));
    ASSERT_TRUE(rig.comm.SendBreak(100));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Breaks().size() == 4; }));
    // Entry 2 is the start of the second break. The 5 bytes are "stuck", still queued, so this
    // break went out because the wait ran out and not because the line cleared.
    EXPECT_EQ(rig.port.Breaks()[2].Queued, 5u);

    // Closing ends the wait, and no break is set.
    ASSERT_TRUE(Send(rig.comm, "more"));
    ASSERT_TRUE(rig.comm.SendBreak(100));
    // Looks from the earlier breaks are already in the log, so the new wait is recognised by three
    // more than this count.
    const int looks = rig.Calls("OutputQueued");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Calls("OutputQueued") >= looks + 3; }));
    rig.comm.Close();
    EXPECT_EQ(rig.port.Breaks().size(), 4u);
}

TEST(Comm, OutputIsIdleOnceEverythingSentWasWrittenOrDroppedNotAtTheWritersFirstNotice) {
    CommRig rig;
    EXPECT_TRUE(rig.comm.OutputIdle()) << "closed: nothing waits";
    rig.port.SetWritesPend(true);
    rig.comm.Open();
    ASSERT_TRUE(Send(rig.comm, "abc"));
    ASSERT_TRUE(rig.comm.SendBreak(10));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    // The writer's empty-queue notice from its start may come now: the bytes have not gone.
    rig.loop.RunFor(50ms);
    EXPECT_FALSE(rig.comm.OutputIdle());
    rig.port.ReleaseWrites();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.comm.OutputIdle(); }));
    EXPECT_EQ(rig.port.Written(), "abc");
    EXPECT_EQ(rig.port.Breaks().size(), 2u) << "the break went too";

    // A discard drops what waits, and a close what is left: nothing is waited for after either.
    rig.port.SetWritesPend(true);
    ASSERT_TRUE(Send(rig.comm, "x"));
    ASSERT_TRUE(Send(rig.comm, "y"));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    EXPECT_FALSE(rig.comm.OutputIdle());
    ASSERT_TRUE(rig.comm.DiscardOutput());
    rig.port.SetWritesPend(false);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.comm.OutputIdle(); }));
    rig.port.SetWritesPend(true);
    ASSERT_TRUE(Send(rig.comm, "z"));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    rig.comm.Close();
    EXPECT_TRUE(rig.comm.OutputIdle());
}

TEST(Comm, ADrainIsFinishedOnlyOnceTheDeviceHasSentWhatItHeld) {
    CommRig rig;
    rig.comm.Open();
    rig.port.HoldOutput(true);
    ASSERT_TRUE(Send(rig.comm, "last"));
    ASSERT_TRUE(rig.comm.DrainOutput());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Written() == "last"; }));
    rig.loop.RunFor(50ms);
    EXPECT_FALSE(rig.comm.OutputIdle()) << "taken by the device, not yet on the line";
    rig.port.LetOutputGo();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.comm.OutputIdle(); }));
    rig.comm.Close();
    EXPECT_FALSE(rig.comm.DrainOutput()) << "closed";
}

TEST(Comm, DiscardingStopsTheWriteUnderWayAndSaysHowManyOfTheBytesSentDidNotGo) {
    CommRig rig;
    rig.comm.Open();
    rig.port.HoldOutput(true);
    ASSERT_TRUE(Send(rig.comm, std::string(250, 'a')));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Written().size() == 250; }));
    ASSERT_EQ(rig.port.Queued(), 250u) << "taken by the device, not yet on the line";

    rig.port.SetWritesPend(true);
    ASSERT_TRUE(Send(rig.comm, std::string(100, 'b')));
    ASSERT_TRUE(Send(rig.comm, std::string(60, 'c')));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    ASSERT_TRUE(rig.comm.DiscardOutput());
    rig.port.SetWritesPend(false);
    ASSERT_TRUE(Send(rig.comm, "after"));
    // The device may have "after" before the window has been told of the discard: both are waited for.
    ASSERT_TRUE(rig.RunUntil([&] {
        return rig.port.Written().size() == 255 && rig.rec.Count("discarded:410") >= 1;
    })) << rig.port.Written().size()
        << " bytes written";
    EXPECT_EQ(rig.port.Written(), std::string(250, 'a') + "after") << "the write under way went no further";
    EXPECT_EQ(rig.port.DroppedOutput(), 250u);
    ASSERT_EQ(rig.rec.Count("discarded:410"), 1) << "b, c and what the device held";
    const auto at = std::find(rig.rec.Items.begin(), rig.rec.Items.end(), "discarded:410");
    EXPECT_EQ(std::find(rig.rec.Items.begin(), at, "hangup"), at);
    rig.comm.Close();
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

// The reader stores its latest reading, and LineReading hands that out without calling the driver.
// The test goes through a normal poll, a blocked driver call, a line event and an opening with the
// driver blocked.
TEST(Comm, WithALinePollTheReaderReadsTheLinesAndTheLinkAndTheCallerNeverWaits) {
    CommRig rig;
    int changes = 0;
    rig.comm.OnLineChange = [&](TComm*) { ++changes; };
    rig.comm.SetLinePollInterval(20);
    rig.port.SetModemStatus(kMsDsrOn);
    rig.comm.Open();
    auto reading = rig.comm.LineReading();
    ASSERT_TRUE(reading && reading->LinesKnown) << "the first reading is there when Open returns";
    EXPECT_EQ(reading->Lines, kMsDsrOn);

    rig.port.SetModemStatus(kMsDsrOn | kMsCtsOn);
    ASSERT_TRUE(
        rig.RunUntil([&] { return changes > 0 && rig.comm.LineReading()->Lines == (kMsDsrOn | kMsCtsOn); }));
    LinkState lost;
    lost.Up = false;
    lost.Reason = "the server closed the connection";
    rig.port.SetLink(lost);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.comm.Link().Up; }));
    EXPECT_EQ(rig.comm.Link().Reason, lost.Reason);
    EXPECT_TRUE(rig.comm.LinkAtOpen().Up) << "as it stood when the port opened";

    // A device slow to answer for its lines holds up the reader, not the caller.
    rig.port.BlockCalls(Op::GetCommModemStatus);
    // The reader must be inside the blocked call before LineReading is tried, or the test would
    // not show that the two are independent.
    ASSERT_TRUE(rig.port.WaitUntilBlocked(kPatience));
    reading = rig.comm.LineReading();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->Lines, kMsDsrOn | kMsCtsOn) << "the last reading";
    // Released before Close, which would otherwise have to give up on a reader stuck in a driver
    // call.
    rig.port.UnblockCalls();
    rig.comm.Close();
    EXPECT_FALSE(rig.comm.LineReading()) << "none on a closed port";

    // A line event is read at once, not at the next poll: its lamp follows it.
    rig.comm.SetLinePollInterval(60'000);
    rig.port.SetLink(LinkState{});
    rig.comm.Open();
    std::optional<std::uint32_t> seen;
    // The reading is taken inside the handler, so the reader has to store the new lines before it
    // posts the event; the other order could show the old lines here.
    rig.comm.OnModemStateChange = [&](TComm*, std::uint32_t) { seen = rig.comm.LineReading()->Lines; };
    rig.port.SetModemStatus(kMsDsrOn | kMsCtsOn | kMsRlsdOn);
    rig.port.RaiseEvents(kEvRlsd);
    ASSERT_TRUE(rig.RunUntil([&] { return seen.has_value(); }));
    EXPECT_EQ(*seen, kMsDsrOn | kMsCtsOn | kMsRlsdOn);
    rig.comm.Close();

    // Nor does it hold up an opening for longer than its limit.
    rig.port.BlockCalls(Op::GetCommModemStatus);
    const auto start = std::chrono::steady_clock::now();
    rig.comm.Open();
    // The limit is the component's own, and the five seconds on top allow for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, TComm::kFirstReadingLimit + 5s);
    // The rig closes the port when it is destroyed, so the reader is let out of the blocked call
    // first.
    rig.port.UnblockCalls();
}

// A port without modem lines whose link cannot change (a pty, a bare
// adapter) is not polled after its first reading: the reader sleeps.
TEST(Comm, TheLinePollStopsWhereThereIsNothingToPoll) {
    struct Case {
        const char* name;
        bool lines;
        bool local;
        bool polled;
    };
    // Modem lines and a link that can change are each reason enough to keep polling; only the case
    // with neither may stop.
    const Case cases[] = {
        {"no lines, local link", false, true, false},
        {"lines, local link", true, true, true},
        {"no lines, remote link", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommRig rig;
        if (!c.lines) {
            rig.port.SetNoModemLines();
        }
        if (c.local) {
            rig.port.SetLocalLink();
        }
        rig.comm.SetLinePollInterval(5);
        rig.comm.Open();
        const auto polls = [&] {
            const auto calls = rig.port.Calls();
            return std::count(calls.begin(), calls.end(), "GetCommModemStatus");
        };
        // Past the reader's first reading (made as it starts), then a while in
        // which a poll every 5 ms would show; a poll due is waited for, however
        // late a busy machine lets the reader make it.
        ASSERT_TRUE(Eventually([&] { return polls() >= 1; }));
        std::this_thread::sleep_for(100ms);
        const auto before = polls();
        if (c.polled) {
            EXPECT_TRUE(Eventually([&] { return polls() > before; }));
        } else {
            // Long enough for forty polls at 5 ms, so a reader that had not stopped would show.
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(polls(), before);
        }
        rig.comm.Close();
    }
}

// Close returns within its limit whatever the driver does. Only a hang
// reaches this bound; the limit itself is three seconds.
constexpr auto kCloseHang = TComm::kCloseLimit + 10s;

// The steady clock is used because an adjustment of the system time would distort the measured
// duration.
std::chrono::steady_clock::duration TimedClose(TComm& comm) {
    const auto start = std::chrono::steady_clock::now();
    comm.Close();
    return std::chrono::steady_clock::now() - start;
}

TEST(Close, ADriverThatHoldsItsOperationsIsLeftThemAndThePortOpensOnceItLetsGo) {
    CommRig rig;
    rig.port.SetWritesPend(true);
    rig.port.HoldOperations(); // for ever: cancels and purges change nothing
    rig.comm.Open();
    ASSERT_TRUE(Send(rig.comm, "stuck"));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    // Close has to meet all three operations under way: the write awaited above and these two of
    // the reader. Closing earlier would leave fewer to abandon and the count below would not be
    // reached.
    ASSERT_TRUE(rig.port.WaitUntilWaiting(2, kPatience)) << "the reader too, with its read and event wait";
    EXPECT_LT(TimedClose(rig.comm), kCloseHang);
    EXPECT_FALSE(rig.comm.IsOpen());
    EXPECT_NE(rig.comm.CloseNote().find("did not give up"), std::string::npos) << rig.comm.CloseNote();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Abandoned() == 3; }))
        << "the read, the event wait and the write, kept by the device with their memory";
    EXPECT_EQ(OpenError(rig.comm), "Error opening serial port") << "the driver still holds the port";

    rig.port.LetGo(); // it finishes them, writing into their buffers: they must still be there
    EXPECT_EQ(rig.port.Abandoned(), 0);
    // Once the driver lets go, the rest of the closing happens in the background. Opening before
    // it has finished would find the port still held.
    ASSERT_TRUE(WaitForBackgroundCloses(30s));
    EXPECT_EQ(rig.port.Written(), "stuck");
    rig.port.SetWritesPend(false);
    ASSERT_EQ(OpenError(rig.comm), "");
    EXPECT_TRUE(rig.comm.CloseNote().empty());
    rig.port.Arrive("fresh");
    EXPECT_TRUE(Send(rig.comm, "again"));
    // The port's record spans both openings, so the bytes of the abandoned write stand before the
    // new ones.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "fresh" && rig.port.Written() == "stuckagain"; }));
    // Operations that end because of Close, even this late, must not be reported as a lost device.
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(Close, ADriverThatTakesAWhileToLetGoIsWaitedForAndLeavesNothing) {
    CommRig rig;
    rig.port.SetWritesPend(true);
    // The hold is well within the three seconds Close allows, so this time it can wait and finish
    // the work itself, with no note and nothing abandoned.
    rig.port.HoldOperations(300ms); // then a cancel takes effect
    rig.comm.Open();
    ASSERT_TRUE(Send(rig.comm, "slow"));
    ASSERT_TRUE(rig.port.WaitForPendingWrite(kPatience));
    EXPECT_LT(TimedClose(rig.comm), kCloseHang);
    EXPECT_TRUE(rig.comm.CloseNote().empty()) << rig.comm.CloseNote();
    EXPECT_EQ(rig.port.Abandoned(), 0);
    EXPECT_FALSE(rig.port.IsOpen());
    const auto calls = rig.port.Calls();
    // A single cancel made during the hold has no effect, so Close has to repeat it; the count
    // shows that it did.
    EXPECT_GT(std::count(calls.begin(), calls.end(), "CancelIo"), 2) << "asked again, slice after slice";
    ASSERT_EQ(OpenError(rig.comm), "");
}

TEST(Close, AWorkerWedgedInADriverCallIsLetGoAndThePortFollowsWhenItReturns) {
    CommRig rig;
    rig.comm.Open();
    ASSERT_TRUE(
        rig.RunUntil([&] { return rig.rec.Count("txempty") == 1 && rig.Calls("SetCommMask 480") == 1; }));
    // Set only after Open, because opening purges the port too and would be blocked itself.
    rig.port.BlockCalls(Op::PurgeComm); // the reader's purge, as it ends, never returns
    const auto took = TimedClose(rig.comm);
    EXPECT_LT(took, kCloseHang);
    // Confirms that Close returned with a worker really inside the call, and not because the purge
    // had not been reached.
    ASSERT_TRUE(rig.port.WaitUntilBlocked(kPatience));
    EXPECT_FALSE(rig.comm.IsOpen());
    EXPECT_NE(rig.comm.CloseNote().find("did not return from a call"), std::string::npos)
        << rig.comm.CloseNote();
    EXPECT_EQ(OpenError(rig.comm), "Error opening serial port") << "the wedged worker still has the device";

    rig.port.UnblockCalls();
    ASSERT_TRUE(WaitForBackgroundCloses(30s));
    EXPECT_FALSE(rig.port.IsOpen());
    // Opening works again only after the worker has returned and the background close has released
    // the device.
    ASSERT_EQ(OpenError(rig.comm), "");
    rig.port.Arrive("back");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "back"; }));
}

TEST(Comm, OpenCloseOpenStartsFreshWorkers) {
    CommRig rig;
    rig.comm.Open();
    rig.comm.Close();
    EXPECT_FALSE(rig.port.IsOpen());
    rig.comm.Close(); // a closed port: nothing
    rig.comm.Open();
    EXPECT_EQ(rig.port.Opens(), 2);
    // The loop has not run yet, so the notice of the first writer is still queued from before the
    // close and is delivered here along with that of the second.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 2; })) << "one per fresh writer";
    rig.port.Arrive("again");
    EXPECT_TRUE(Send(rig.comm, "again"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "again" && rig.port.Written() == "again"; }));
}

// Each chunk carries when the reader took it from the device: never before
// the bytes arrived, in order, and a quiet spell on the line shows between the times.
TEST(Comm, EachChunkCarriesTheTimeOfTheReadThatTookItFromTheDevice) {
    using SystemClock = std::chrono::system_clock;
    constexpr auto kGap = 300ms;
    CommRig rig;
    rig.comm.Open();

    const auto firstArrived = SystemClock::now();
    rig.port.Arrive("first\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "first\r\n"; }));
    ASSERT_EQ(rig.rec.ReadTimes.size(), 1u);
    // The gap on the test's own clock: the next bytes come that long after the first read.
    while (SystemClock::now() < rig.rec.ReadTimes[0] + kGap) {
        std::this_thread::sleep_for(5ms);
    }
    const auto secondArrived = SystemClock::now();
    rig.port.Arrive("second\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "first\r\nsecond\r\n"; }));
    ASSERT_EQ(rig.rec.ReadTimes.size(), 2u);
    EXPECT_GE(rig.rec.ReadTimes[0], firstArrived);
    EXPECT_GE(rig.rec.ReadTimes[1], secondArrived);
    EXPECT_GE(rig.rec.ReadTimes[1] - rig.rec.ReadTimes[0], kGap);

    // A burst the reader takes in several reads: one time per chunk, in order.
    const std::string burst(3 * 2048 + 5, 'x'); // reads of 2,048 bytes at most
    const auto burstArrived = SystemClock::now();
    rig.port.Arrive(burst);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() == 15 + burst.size(); }));
    ASSERT_EQ(rig.rec.ReadTimes.size(), 6u);
    EXPECT_GE(rig.rec.ReadTimes[2], burstArrived);
    EXPECT_TRUE(std::is_sorted(rig.rec.ReadTimes.begin(), rig.rec.ReadTimes.end()));
}

// The time goes with the notification; a handler that dispatches later chunks
// inside it (a modal loop) still reads its own chunk's time afterwards.
TEST(Comm, ReceivedAtIsTheTimeOfTheChunkBeingDelivered) {
    CommRig rig;
    const auto t1 = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const auto t2 = t1 + 1500ms;
    std::vector<std::chrono::system_clock::time_point> seen;
    rig.comm.OnReceiveData = [&](TComm* sender, const std::uint8_t* bytes, std::uint16_t) {
        seen.push_back(sender->ReceivedAt());
        if (bytes[0] == 'a') {
            sender->NotifyWindowForTests().DispatchPending();
            seen.push_back(sender->ReceivedAt());
        }
    };
    auto& window = rig.comm.NotifyWindowForTests();
    window.Post({WM_COMM_RXDATA, 1, 0, CopyBlock(reinterpret_cast<const std::uint8_t*>("a"), 1), 0, t1});
    window.Post({WM_COMM_RXDATA, 1, 0, CopyBlock(reinterpret_cast<const std::uint8_t*>("b"), 1), 0, t2});
    ASSERT_TRUE(rig.RunUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector{t1, t2, t1}));
}

TEST(Comm, NotificationsQueuedAtClosingAreStillDelivered) {
    CommRig rig;
    rig.comm.Open();
    rig.port.Arrive("late");
    // Waits by sleeping instead of running the loop, which would deliver the notifications that
    // have to be still queued when Close is called.
    for (int i = 0; i < kPatienceMs && rig.comm.NotifyWindowForTests().Pending() < 2; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(rig.comm.NotifyWindowForTests().Pending(), 2u) << "the drained notice and the data";
    rig.comm.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "late"; }));
}

TEST(Comm, AHangupRequestFromAnEarlierOpeningLeavesTheNewOneAlone) {
    CommRig rig;
    rig.comm.Open();
    // Takes the writer's first notice out of the queue, so that the next thing to appear there is
    // the hangup request.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    rig.port.FailNext(Op::WriteFile, kErrorGenFailure);
    EXPECT_TRUE(Send(rig.comm, "fails"));
    // The loop is not run here: the request has to stay undelivered until the port has been closed
    // and opened again.
    for (int i = 0; i < kPatienceMs && rig.comm.NotifyWindowForTests().Pending() == 0; ++i) { // the request
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(rig.comm.NotifyWindowForTests().Pending(), 1u);
    rig.comm.Close();
    rig.comm.Open(); // before the request was dispatched
    rig.loop.RunFor(50ms);
    // Delivering the old request would make its receiver hang up a connection that works, so it is
    // dropped once a newer opening exists.
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
    EXPECT_TRUE(Send(rig.comm, "ok"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.port.Written() == "ok"; }));

    rig.comm.Close(); // with the port closed, a late request is still delivered
    rig.comm.NotifyWindowForTests().Post({WM_COMM_HANGUP, 0, 0, nullptr, 1});
    // The count was still 0 after the reopening, so reaching 1 shows that this request got
    // through.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; }));
}

// The loop and the layer outlive the component, so the port can be examined and the loop run after
// the component is gone.
TEST(Comm, DestroyingAnOpenComponentClosesThePort) {
    PlainMainLoop loop;
    auto layer = std::make_shared<sim::SimDeviceLayer>();
    auto& port = layer->AddPort("COM1");
    {
        TComm comm(loop, layer);
        comm.SetCommName("COM1");
        comm.Open();
        port.Arrive("never dispatched"); // its buffer is freed with the window
        // Gives the reader time to post the data; the loop is not run, so the component is
        // destroyed with it still queued.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(port.IsOpen());
    loop.RunFor(20ms); // a wake for a destroyed window is harmless
}

// Posts straight into the window with the port closed, so only the mapping from message number to
// handler is tested, without workers.
TEST(Comm, WindowProcedureDispatchesByNumber) {
    CommRig rig;
    auto& window = rig.comm.NotifyWindowForTests();
    window.Post({WM_COMM_MODEM, 0, MODEM_RING | MODEM_RLSD, nullptr});
    window.Post({17, 0, 0, nullptr}); // a message the component does not know
    window.Post({WM_COMM_RXERROR, 0, kCeOverrun, nullptr});
    window.Post({WM_COMM_HANGUP, 0, 0, nullptr});
    window.Post({WM_COMM_TXEMPTY, 0, 0, nullptr});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Items.size() == 4; }));
    // Five messages give four items in posting order. The unknown one leaves no trace and does not
    // stop those behind it. The values are the posted ones: the two modem flags together make 12,
    // the overrun is 2.
    EXPECT_EQ(rig.rec.Items, (std::vector<std::string>{"modem:12", "error:2", "hangup", "txempty"}));

    // Without handlers nothing is called and chunk buffers are still freed.
    TComm bare(rig.loop, rig.layer);
    // The block is moved into the notification, which then owns it, so it is freed with the
    // message even when no handler takes the data.
    ByteBlock chunk = CopyBlock(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    bare.NotifyWindowForTests().Post({WM_COMM_RXDATA, 3, 0, std::move(chunk)});
    rig.loop.RunFor(20ms);
}

TEST(Comm, AThrowingHandlerLeavesLaterNotificationsDeliverable) {
    CommRig rig;
    int calls = 0;
    rig.comm.OnReceiveData = [&](TComm*, const std::uint8_t*, std::uint16_t) {
        if (++calls == 1) {
            throw std::runtime_error("handler failed");
        }
    };
    auto& window = rig.comm.NotifyWindowForTests();
    for (int i = 0; i < 3; ++i) {
        window.Post({WM_COMM_RXDATA, 1, 0, CopyBlock(reinterpret_cast<const std::uint8_t*>("a"), 1)});
    }
    // The exception passes out through the loop to its caller, which leaves the other two messages
    // behind in the queue.
    EXPECT_THROW(rig.loop.RunFor(20ms), std::runtime_error);
    // The loop has to be woken for what was left although the dispatch ended early, or the count
    // would stay at 1.
    ASSERT_TRUE(rig.RunUntil([&] { return calls == 3; }));
}

TEST(Comm, NotificationsFromEachPosterKeepTheirOrder) {
    CommRig rig;
    std::vector<std::uint32_t> seen[2];
    rig.comm.OnModemStateChange = [&](TComm*, std::uint32_t value) {
        // The upper 16 bits name the poster and the lower ones carry its running number: 65541 is
        // poster 1, number 5. With 2000 numbers the lower half does not overflow into the upper.
        seen[value >> 16].push_back(value & 0xFFFF);
    };
    auto& window = rig.comm.NotifyWindowForTests();
    const auto poster = [&](std::uint32_t id) {
        for (std::uint32_t i = 0; i < 2000; ++i) {
            window.Post({WM_COMM_MODEM, 0, (id << 16) | i, nullptr});
        }
    };
    // The posters run on threads of their own, while the handler runs on this one inside RunUntil,
    // so the lists need no lock.
    std::jthread a(poster, 0), b(poster, 1);
    ASSERT_TRUE(rig.RunUntil([&] { return seen[0].size() == 2000 && seen[1].size() == 2000; }));
    a.join();
    b.join();
    for (const auto& list : seen) {
        // The test makes no demand on how the two streams interleave; only the order within one
        // poster's list is checked.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
}

// A worker that posts several chunks at once holds the loop's wake-up until
// it is about to wait; a wake already on its way covers what was held.
TEST(Notify, HeldPostsWakeTheLoopOnceWhenReleased) {
    // Wake only counts and delivers nothing, so messages leave the window just at the 'd' steps
    // and the test controls when that happens.
    struct CountingLoop final : MainLoop {
        void Wake(std::weak_ptr<NotifyWindow>) override { ++wakes; }
        int wakes = 0;
    };
    struct Case {
        const char* name;
        std::vector<char> steps; // h: held post, p: post, w: WakeHeld, d: dispatch
        int wakes;
        std::size_t dispatched;
    };
    // In the last case the plain post wakes the loop, and the release finds that wake still
    // outstanding, so it adds none: one wake, two messages. In the case before it, a dispatch lies
    // between the two releases and uses up the first wake, so a second is needed.
    const Case cases[] = {
        {"held, then released", {'h', 'h', 'h', 'w', 'd'}, 1, 3},
        {"held and taken by a dispatch before the release", {'h', 'd', 'h', 'd', 'w'}, 0, 2},
        {"nothing held", {'w', 'w'}, 0, 0},
        {"released twice", {'h', 'w', 'w', 'd'}, 1, 1},
        {"a plain post covers the held", {'h', 'h', 'p', 'w', 'd'}, 1, 3},
        {"held after a dispatch began", {'h', 'w', 'd', 'h', 'w', 'd'}, 2, 2},
        {"released while a wake is on its way", {'p', 'h', 'w', 'd'}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingLoop loop;
        std::size_t dispatched = 0;
        const auto window = NotifyWindow::Create(loop, [&](Notification&) { ++dispatched; });
        for (const char step : c.steps) {
            // The second argument of Post says whether to wake the loop at once; a held post
            // passes false and leaves that to WakeHeld.
            if (step == 'h' || step == 'p') {
                window->Post({WM_COMM_RXDATA, 1, 0, CopyBlock(reinterpret_cast<const std::uint8_t*>("a"), 1)},
                             step == 'p');
            } else if (step == 'w') {
                window->WakeHeld();
            } else {
                window->DispatchPending();
            }
        }
        EXPECT_EQ(loop.wakes, c.wakes);
        EXPECT_EQ(dispatched, c.dispatched);
        // Each sequence ends with its queue empty, so a message left without a wake would be
        // noticed.
        EXPECT_EQ(window->Pending(), 0u);
    }
}

} // namespace
} // namespace lintrel::test
