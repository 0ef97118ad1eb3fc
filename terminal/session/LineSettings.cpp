// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/session/LineSettings.h"

#include "terminal/text/Conversions.h"

#include <cctype>
#include <vector>

namespace lintrel::terminal {

// Turns the text of the baud box into a LineSettings and puts such settings into a serial
// component. ParseLineSettings splits the entry into words and hands them in order to ReadRate,
// IsFlow and ReadFrame, which fill one LineSettings between them. ReadRate and ReadFrame answer
// with an empty string or a message, and the first message ends the parse, so half-filled settings
// never reach the caller. UseLineSettings is a separate step that does no checking of its own.
const char* const kLineSettingsHelp =
    "Baud rate, or the whole line: \"9600 7E1\", \"19200 8N2\", \"57600 8O1.5\", \"115200 8N1 RTS/CTS\".\n"
    "Data bits 5 to 8; parity N, O, E, M or S; stop bits 1, 1.5 or 2;\n"
    "then, if the device wants it, flow control RTS/CTS or XON/XOFF.";

namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // toupper is undefined for a negative char, which a byte above 7F can be, hence the cast.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The words are views into `text`, so they hold only as long as the caller's characters do.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        // Trailing blanks leave `end` equal to `i`; without this test they would add an empty
        // word.
        if (end > i) {
            words.push_back(text.substr(i, end - i));
        }
        i = end;
    }
    return words;
}

// What a message quotes of the entry: enough to find it, never wider than a box.
std::string Cut(std::string_view text) {
    constexpr std::size_t kMost = 40;
    if (text.size() <= kMost) {
        return std::string(text);
    }
    std::size_t end = kMost;
    // text[end] is the first byte left out. If a two-byte character fills bytes 39 and 40, byte 40
    // is a continuation byte, so the cut moves back to 39 and drops the character whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // not inside a character
    }
    return std::string(text.substr(0, end)) + "\u2026";
}

std::string Quoted(std::string_view word) {
    return "'" + Cut(word) + "'";
}

// The rates every device layer can be asked for (a driver may still refuse one).
constexpr std::uint32_t kLowestRate = 1;
constexpr std::uint32_t kHighestRate = 2147483647;

// Written as an integer, in any of the forms the box reads, however large.
bool IsNumeral(std::string_view word) {
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        word.remove_prefix(1);
    }
    bool hex = true;
    if (word.starts_with("0x") || word.starts_with("0X")) {
        word.remove_prefix(2);
    } else if (!word.empty() && (word[0] == '$' || word[0] == 'x' || word[0] == 'X')) {
        word.remove_prefix(1);
    } else {
        hex = false;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is no numeral.
    if (word.empty()) {
        return false;
    }
    for (const char c : word) {
        if (hex ? HexDigit(c) < 0 : (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

std::string ReadRate(std::string_view word, LineSettings& s) {
    // The limits are spelled out in this text, so it has to change along with kLowestRate and
    // kHighestRate.
    const std::string outOfRange = Quoted(word) + " is not a baud rate: rates run from 1 to 2147483647";
    const auto baud = ParseInteger(word);
    if (!baud) {
        // Digits that ParseInteger turns down still count as a number here, so the message speaks
        // of the range and not of the spelling.
        return IsNumeral(word) ? outOfRange : Quoted(word) + " is not a baud rate";
    }
    // "-1" parses to 4294967295, "-9600" to 4294957696: neither is a rate.
    const bool negative = word.find('-') != std::string_view::npos;
    if (negative || *baud < kLowestRate || *baud > kHighestRate) {
        return outOfRange;
    }
    s.BaudRate = *baud;
    return "";
}

// `flow` is written only on a match, so trying a word that turns out to be a frame leaves the
// setting alone.
bool IsFlow(std::string_view word, FlowControl& flow) {
    const std::string upper = Upper(word);
    if (upper == "RTS/CTS") {
        flow = FlowControl::RtsCts;
        return true;
    }
    if (upper == "XON/XOFF") {
        flow = FlowControl::XonXoff;
        return true;
    }
    return false;
}

// "8N1": data bits, parity, stop bits. Empty when it is one, else what is wrong.
std::string ReadFrame(std::string_view word, LineSettings& s) {
    const std::string w = Upper(word);
    const std::string quoted = Quoted(word);
    // The length test comes first: it guarantees that w[0] and w[1] exist.
    if (w.size() < 3 || !std::isdigit(static_cast<unsigned char>(w[0])) ||
        !std::isalpha(static_cast<unsigned char>(w[1]))) {
        return quoted + " is not a line format: write data bits, parity and stop bits, as in 8N1";
    }
    if (w[0] < '5' || w[0] > '8') {
        return quoted + ": data bits are 5, 6, 7 or 8";
    }
    // Relies on TByteSize numbering 5 to 8 bits from 0 upwards: '5' gives 0, '8' gives 3.
    s.ByteSize = static_cast<serial::TByteSize>(w[0] - '5');
    switch (w[1]) {
    case 'N':
        s.Parity = serial::TParity::None;
        break;
    case 'O':
        s.Parity = serial::TParity::Odd;
        break;
    case 'E':
        s.Parity = serial::TParity::Even;
        break;
    case 'M':
        s.Parity = serial::TParity::Mark;
        break;
    case 'S':
        s.Parity = serial::TParity::Space;
        break;
    default:
        return quoted + ": parity is N, O, E, M or S";
    }
    // Everything after the parity letter must match, so "8N15" is refused. The view points into
    // `w`, not into a temporary.
    const std::string_view stop = std::string_view(w).substr(2);
    if (stop == "1") {
        s.StopBits = serial::TStopBits::_1;
    } else if (stop == "1.5") {
        s.StopBits = serial::TStopBits::_1_5;
    } else if (stop == "2") {
        s.StopBits = serial::TStopBits::_2;
    } else {
        return quoted + ": stop bits are 1, 1.5 or 2";
    }
    return "";
}

} // namespace

std::variant<LineSettings, std::string> ParseLineSettings(std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    LineSettings s;
    if (words.size() <= 1) {
        // A baud rate alone: the baud box as it always was, message included.
        const std::string_view word = words.empty() ? std::string_view() : words[0];
        // A lone "-1" is a numeral and goes on to ReadRate for the range message. An empty entry
        // has to end here, because words[0] is read next.
        if (!ParseInteger(word) && !IsNumeral(word)) {
            return NotAnIntegerMessage(Cut(word));
        }
    }
    if (std::string wrong = ReadRate(words[0], s); !wrong.empty()) {
        return wrong;
    }
    if (words.size() == 1) {
        return s;
    }
    std::size_t next = 1;
    // The format may be left out: in "9600 RTS/CTS" the second word is the flow control and the
    // frame stays 8N1.
    if (!IsFlow(words[next], s.Flow)) {
        if (std::string wrong = ReadFrame(words[next], s); !wrong.empty()) {
            return wrong;
        }
        ++next;
        if (next < words.size() && !IsFlow(words[next], s.Flow)) {
            return Quoted(words[next]) + " is not a flow control: write RTS/CTS or XON/XOFF";
        }
    }
    // Steps past the flow control, if there was one. "9600 RTS/CTS 8N1" gets to 2 of 3 words and
    // is refused, since the format must come first; "9600 7E1" gets to 3 of 2 and passes.
    if (++next < words.size()) {
        return Quoted(words[next]) + " is more than a line setting: write the baud rate, "
                                     "the format and the flow control, as in 115200 8N1 RTS/CTS";
    }
    return s;
}

std::string LineSettingsText(const LineSettings& s) {
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    static constexpr const char* kStop[] = {"1", "1.5", "2"};
    std::string text = std::to_string(s.BaudRate) + ' ';
    text += static_cast<char>('5' + static_cast<int>(s.ByteSize));
    text += kParity[static_cast<int>(s.Parity)];
    text += kStop[static_cast<int>(s.StopBits)];
    if (s.Flow == FlowControl::RtsCts) {
        text += " RTS/CTS";
    } else if (s.Flow == FlowControl::XonXoff) {
        text += " XON/XOFF";
    }
    return text;
}

// Writes every setting, also those that are off, so a handshake from earlier settings does not
// linger. A setter that throws leaves the earlier ones applied; Session::ChangeSettings then calls
// this again with the old settings.
void UseLineSettings(const LineSettings& s, serial::TComm& comm) {
    comm.SetBaudRate(s.BaudRate);
    comm.SetByteSize(s.ByteSize);
    comm.SetParity(s.Parity);
    comm.SetParityCheck(s.Parity != serial::TParity::None); // count the errors the parity bit shows
    comm.SetStopBits(s.StopBits);
    comm.SetOutx_CtsFlow(s.Flow == FlowControl::RtsCts);
    comm.SetRtsControl(s.Flow == FlowControl::RtsCts ? serial::TRtsControl::RtsHandshake
                                                     : serial::TRtsControl::RtsDisable);
    comm.SetOutx_XonXoffFlow(s.Flow == FlowControl::XonXoff);
    comm.SetInx_XonXoffFlow(s.Flow == FlowControl::XonXoff);
}

} // namespace lintrel::terminal
