// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/posix/LineWatch.h"
#include "serial/posix/PosixDevice.h"
#include "serial/posix/TermiosSettings.h"

#include <sys/ioctl.h>

#include <cstring>
#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace serial::posix;

// Tests, on plain values and with no device open, the code between Windows-style line records and
// a tty's termios. A record is converted to termios and back and must keep its framing, while an
// impossible one must leave the termios untouched. Scripted line and counter readings go through a
// LineWatch to see which events and errors come out, and how often. Record builds the inputs of
// the conversion tests.
Dcb Record(std::uint8_t size, std::uint8_t parity, std::uint8_t stop, std::uint32_t flags = Dcb::fBinary) {
    Dcb dcb;
    dcb.ByteSize = size;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    dcb.Flags = flags;
    return dcb;
}

TEST(Termios, RecordBecomesRawModeWithItsFraming) {
    struct Case {
        const char* name;
        Dcb dcb;
        // Bits that must be on or off after the conversion; the loop adds those that hold for
        // every case, such as CLOCAL and CREAD.
        tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
    };
    // CSTOPB stands for both long stop settings, so the way back has to look at the character
    // size: with CS7 it means two stop bits, with CS5 one and a half. CMSPAR makes the parity bit
    // constant, and PARODD then picks mark over space.
    const Case cases[] = {
        {"8N1", Record(8, Dcb::kNoParity, Dcb::kOneStopBit), CS8 | CREAD | CLOCAL, PARENB | CSTOPB | CRTSCTS,
         0, IXON | IXOFF | INPCK | ICRNL},
        {"7E2", Record(7, Dcb::kEvenParity, Dcb::kTwoStopBits), CS7 | PARENB | CSTOPB, PARODD | CMSPAR, 0, 0},
        {"5O1.5", Record(5, Dcb::kOddParity, Dcb::kOne5StopBits), CS5 | PARENB | PARODD | CSTOPB, CMSPAR, 0,
         0},
        {"6 mark", Record(6, Dcb::kMarkParity, Dcb::kOneStopBit), CS6 | PARENB | PARODD | CMSPAR, CSTOPB, 0,
         0},
        {"space", Record(8, Dcb::kSpaceParity, Dcb::kOneStopBit), PARENB | CMSPAR, PARODD, 0, 0},
        {"flow control and parity check",
         Record(8, Dcb::kNoParity, Dcb::kOneStopBit,
                Dcb::fBinary | Dcb::fOutxCtsFlow | Dcb::fOutX | Dcb::fInX | Dcb::fParity),
         CRTSCTS, 0, IXON | IXOFF, INPCK | PARMRK | IGNPAR}, // errors are counted, bytes kept
        {"RTS handshake",
         Record(8, 0, 0, Dcb::fBinary | (Dcb::kRtsControlHandshake << Dcb::fRtsControlShift)), CRTSCTS, 0, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termios tio{};
        // Starts from a cooked terminal with the input flags set that the conversion must clear;
        // from all zeros, a forgotten bit would go unnoticed.
        tio.c_iflag = ICRNL | IXON | ISTRIP | PARMRK | INPCK | IGNPAR;
        tio.c_oflag = OPOST | ONLCR;
        tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        tio.c_cflag = CS7 | HUPCL;
        ASSERT_TRUE(DcbToTermios(c.dcb, tio));
        EXPECT_EQ(tio.c_cflag & (c.cflagSet | CLOCAL | CREAD), c.cflagSet | CLOCAL | CREAD);
        EXPECT_EQ(tio.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(tio.c_iflag & c.iflagSet, c.iflagSet);
        EXPECT_EQ(tio.c_iflag & (c.iflagClear | ISTRIP | ICRNL), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // VMIN 1 with VTIME 0 makes a blocking read wait for at least one byte, with no timer.
        EXPECT_EQ(tio.c_cc[VMIN], 1);
        EXPECT_EQ(tio.c_cc[VTIME], 0);

        // Framing starts at zero and must be filled in from the termios. The flags are handed
        // over, because INPCK stays off even with fParity set: termios cannot tell whether the
        // check was wanted, so the conversion must keep what the record says.
        Dcb back = Record(0, 0, 0, c.dcb.Flags);
        TermiosToDcb(tio, back);
        EXPECT_EQ(back.ByteSize, c.dcb.ByteSize);
        EXPECT_EQ(back.Parity, c.dcb.Parity);
        EXPECT_EQ(back.StopBits, c.dcb.StopBits);
        EXPECT_EQ(back.Has(Dcb::fParity), c.dcb.Has(Dcb::fParity));
    }
}

TEST(Termios, ARecordTheLineCannotBeIsRefusedWholeAndChangesNothing) {
    // One field is out of range in each: 9 and 4 data bits, parity code 5, stop code 3.
    const Dcb refused[] = {Record(9, 0, 0), Record(4, 0, 0), Record(8, 5, 0), Record(8, 0, 3)};
    for (const Dcb& dcb : refused) {
        termios tio{};
        tio.c_cflag = CS7 | PARENB;
        tio.c_lflag = ICANON;
        const termios before = tio;
        EXPECT_FALSE(DcbToTermios(dcb, tio));
        // Comparing the whole struct also catches a conversion that changes some fields before it
        // refuses.
        EXPECT_EQ(std::memcmp(&tio, &before, sizeof tio), 0);
    }
    // Raw mode on its own keeps the framing it finds.
    termios tio{};
    tio.c_cflag = CS7 | PARENB | CSTOPB;
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_iflag = ICRNL | ISTRIP;
    tio.c_oflag = OPOST;
    MakeRaw(tio);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS7 | PARENB | CSTOPB));
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    // Or-ing the three words lets one comparison demand that no bit set above is left and that
    // none was added.
    EXPECT_EQ(tio.c_lflag | tio.c_iflag | tio.c_oflag, 0u);
}

TEST(Termios, LineEventsAddUpAcrossReadingsAndNoneIsLost) {
    // These readings carry either the modem lines or the counters, with the other half absent, so
    // each half gets its own baseline below.
    const auto lines = [](int bits) { return LineReading{bits, std::nullopt}; };
    const auto counts = [](LineCounts c) { return LineReading{std::nullopt, c}; };
    LineWatch watch;
    watch.Add(lines(TIOCM_CTS)); // the baseline
    // CTS is already up in the first reading, but with nothing to compare it with, that is no
    // change.
    EXPECT_EQ(watch.TakeEvents(kEvLineEvents), 0u);
    watch.Add(lines(TIOCM_CTS | TIOCM_CD));
    EXPECT_EQ(watch.TakeEvents(kEvLineEvents), kEvRlsd);
    EXPECT_EQ(watch.TakeEvents(kEvLineEvents), 0u) << "taken once";

    watch.Add(counts({})); // the counters' baseline
    watch.Add(counts({.Frame = 1, .Break = 2}));
    // The error wait ends here; the next reading, made while clearing the
    // errors, sees the ring line move: that change waits for the next wait.
    EXPECT_EQ(watch.TakeEvents(kEvLineEvents), kEvErr);
    watch.Add(lines(TIOCM_CTS | TIOCM_CD | TIOCM_RI));
    // Taking the kEvErr event left the error bits in place, as the two are taken separately. They
    // are flags and not counts: two breaks give one kCeBreak.
    EXPECT_EQ(watch.TakeErrors(), kCeFrame | kCeBreak);
    EXPECT_EQ(watch.TakeErrors(), 0u);
    EXPECT_EQ(watch.TakeEvents(kEvLineEvents), kEvRing);

    // A carrier pulse between two readings shows only in the driver's counter.
    watch.Add(counts({.Frame = 1, .Break = 2, .Carrier = 2}));
    EXPECT_EQ(watch.TakeEvents(kEvLineEvents), kEvRlsd);
    // Frame and Break stand where they were and give nothing; Parity went from 0 to 1, Overrun
    // from 0 to 3 and BufferOverrun from 0 to 1.
    watch.Add(counts({.Frame = 1, .Parity = 1, .Overrun = 3, .BufferOverrun = 1, .Break = 2, .Carrier = 2}));
    EXPECT_EQ(watch.TakeErrors(), kCeRxParity | kCeOverrun | kCeRxOver);

    watch.Restart(); // a new baseline: what the counters say now is not news
    watch.Add(counts({.Frame = 9}));
    // All the lines that were up have dropped, yet this too is only a first reading after the
    // restart.
    watch.Add(lines(0));
    EXPECT_EQ(watch.TakeEvents(kEvLineEvents), 0u);
    EXPECT_EQ(watch.TakeErrors(), 0u);
}

TEST(Termios, IdleModemLinesFollowTheControls) {
    const auto lines = [](std::uint32_t dtr, std::uint32_t rts) {
        Dcb dcb;
        // Each control is a field of several bits within Flags, so its value is shifted into
        // place.
        dcb.Flags = Dcb::fBinary | (dtr << Dcb::fDtrControlShift) | (rts << Dcb::fRtsControlShift);
        const ModemLines l = IdleModemLines(dcb);
        return std::pair(l.Dtr, l.Rts);
    };
    EXPECT_EQ(lines(Dcb::kDtrControlEnable, Dcb::kRtsControlDisable), std::pair(true, false));
    EXPECT_EQ(lines(Dcb::kDtrControlDisable, Dcb::kRtsControlEnable), std::pair(false, true));
    // Handshake keeps DTR up while idle; toggle raises RTS only while there are bytes to send, so
    // at rest it is down.
    EXPECT_EQ(lines(Dcb::kDtrControlHandshake, Dcb::kRtsControlToggle), std::pair(true, false));
}

TEST(Termios, PortNamesWithoutASlashLiveInDev) {
    EXPECT_EQ(DevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(DevicePath("/dev/pts/3"), "/dev/pts/3");
    // A slash anywhere means the name is used as given, even a relative one. An empty name becomes
    // the directory /dev/, which is no port.
    EXPECT_EQ(DevicePath("serial/by-id/x"), "serial/by-id/x");
    EXPECT_EQ(DevicePath(""), "/dev/");
}

} // namespace
} // namespace lintrel::test
