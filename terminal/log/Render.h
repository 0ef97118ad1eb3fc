// SPDX-License-Identifier: GPL-3.0-or-later
// Turning received chunks into receive-log text: pure functions over bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lintrel::terminal {

inline constexpr std::string_view kCrLf = "\r\n";

// Bytes that stand in the log as they came.
inline constexpr bool StandsAsIs(unsigned char b) {
    return b >= 32 && b <= 128;
}

// How many bytes of log text one received byte becomes: the one rule the
// text, the view's spans and the raw capture's map all keep. `afterCr`: the
// byte before it was a CR.
inline constexpr std::uint32_t RenderedWidth(unsigned char b, bool afterCr, bool hexInPlace) {
    if (StandsAsIs(b)) {
        return 1;
    }
    if (b == 13) {
        return 2; // CR LF
    }
    if (b == 10) {
        return afterCr ? 0 : 2; // the LF of a CR LF adds nothing
    }
    return hexInPlace ? 2 : 1; // two hex digits, or a space
}

// The bytes as log text, every byte by one rule, so that the same bytes give
// the same text however they were cut into chunks: CR gives CR LF; LF gives
// nothing right after a CR (`afterCr` carries that from the last chunk), else
// CR LF; 32 to 128 stand as they are; every other byte is a space, or its two
// hex digits with hexInPlace.
std::string RenderBytes(std::string_view bytes, bool hexInPlace, bool& afterCr);

// "AB" -> "41 42": each byte as two uppercase hex digits, separated by spaces.
std::string HexPairs(std::string_view bytes);

// The clock header line, with its own CR LF.
std::string ClockHeader(std::string_view dateText, std::string_view timeText);

// How received chunks are shown, read afresh for every chunk.
struct RxSwitches {
    bool Clock = false;      // a date-and-time header line before each chunk
    bool Hex = false;        // a line with the chunk's bytes in hex after it
    bool HexInPlace = false; // two hex digits in place of a blank
};

// What one received chunk adds to the end of the log: `header` (the clock
// header, used with the Clock switch) and the hex line each on a line of its
// own, a break first where the log does not end with one; the chunk's text
// between them (from `*bodyAt` to `*bodyEnd`). `atLineStart`: the log is empty or ends with a line break.
std::string RenderReceived(std::string_view chunk, const RxSwitches& switches, std::string_view header,
                           bool atLineStart, bool& afterCr, std::size_t* bodyAt = nullptr,
                           std::size_t* bodyEnd = nullptr);

} // namespace lintrel::terminal
