// Turning received chunks into receive-log text: pure functions over bytes.
#pragma once

#include <string>
#include <string_view>

namespace lintrel::terminal {

inline constexpr std::string_view kCrLf = "\r\n";

// The chunk as log text: CR, LF and CR LF become CR LF; 32..128 stand as
// they are; other bytes become a space, or two hex digits with hexInPlace.
// The first byte is placed as it is unless it is CR or LF.
std::string RenderChunk(std::string_view chunk, bool hexInPlace);

// "AB" -> "41 42": each byte as two uppercase hex digits, separated by spaces.
std::string HexPairs(std::string_view bytes);

// The clock header line, with its own CR LF.
std::string ClockHeader(std::string_view dateText, std::string_view timeText);

// The two ways the receive handler changes the log.
// Extend the last line: insert before a final line break, or append.
void ExtendLastLine(std::string& log, std::string_view text);
// Add a line: after the log's final break (adding one), or after a new break.
void AddLine(std::string& log, std::string_view line);

// Where ExtendLastLine puts its text: before a final CR LF, or at the end.
std::size_t LastLineEnd(std::string_view log);

} // namespace lintrel::terminal
