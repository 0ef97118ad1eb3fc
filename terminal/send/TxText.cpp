// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/send/TxText.h"

#include "terminal/text/Conversions.h"

#include <array>

namespace lintrel::terminal {

namespace {

// Turns what the user types, pastes or presses into the bytes to send. EncodeTx takes the text as
// it is or runs it through the escape or hex parser; a parser stops at the first mistake and gives
// its byte position, counted from 1, which EncodeTx converts to the character position the user
// sees. Pasted text passes through the Enter key's bytes, so a pasted line ends as a typed one
// does. The name tables convert forms and line endings to text and back.
std::string Shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string("'") + c + "'";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("byte ") + kDigits[byte >> 4] + kDigits[byte & 15];
}

// Copies the text and replaces each escape by its byte. On an error what was built so far is
// dropped, so the caller gets all of the bytes or none.
std::variant<std::string, TxError> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const std::size_t at = i + 1; // where the escape starts, counted from 1
        if (i + 1 == text.size()) {
            return TxError{at, "a \\ with nothing after it"};
        }
        const char c = text[++i];
        switch (c) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        // Takes just the one digit and is no octal escape: \012 gives a NUL followed by the
        // characters 1 and 2.
        case '0':
            out += '\0';
            break;
        case 'e':
            out += '\x1B';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Digits past the end count as bad ones, so \x4 at the end of the text fails like
            // \x4G. Exactly two are taken: \x414 is the byte 0x41, then the character 4.
            const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return TxError{at, "\\x needs two hex digits"};
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            const auto byte = static_cast<unsigned char>(c);
            const std::string what =
                byte >= 0x20 && byte < 0x7F ? "\\" + std::string(1, c) : "\\ then " + Shown(c);
            return TxError{at, "unknown escape " + what + " (known: \\r \\n \\t \\0 \\e \\\\ \\xHH)"};
        }
    }
    return out;
}

// The position of byte `position` (from 1) as the box shows the text.
std::size_t ShownPosition(std::string_view text, std::size_t position, bool utf8) {
    // Counts the characters before the position. CR LF counts as one, by its LF, and with `utf8` a
    // continuation byte counts as none. In a, CR, LF, \q the escape is byte 4 but character 3.
    std::size_t shown = 1;
    for (std::size_t i = 0; i + 1 < position && i < text.size(); ++i) {
        const bool breakStart = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        const bool continuation = utf8 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!breakStart && !continuation) {
            ++shown;
        }
    }
    return shown;
}

bool Separator(char c) {
    return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n';
}

// Reads runs of digits parted by separators, each with an optional 0x in front: "12 0x3A,4b5c"
// gives 12 3A 4B 5C. A run may hold several bytes, and empty text gives no bytes and no error.
std::variant<std::string, TxError> Hex(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        if (Separator(text[i])) {
            ++i;
            continue;
        }
        // A prefix starts a byte: "0x" followed by a digit.
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            // Past the prefix, so that its 0 is not counted as a digit of the run. A prefix inside
            // a run is not recognised: its x is reported as a bad digit.
            i += 2;
            if (i == text.size() || HexDigit(text[i]) < 0) {
                return TxError{i + 1, "0x needs hex digits after it"};
            }
        }
        // A run of digits up to the next separator: pairs, one byte each.
        const std::size_t start = i;
        while (i < text.size() && !Separator(text[i])) {
            if (HexDigit(text[i]) < 0) {
                return TxError{i + 1, Shown(text[i]) + " is not a hex digit"};
            }
            ++i;
        }
        // Checked for each run, so "1 23 4" is refused rather than joined into 12 34. The position
        // is the run's first digit after any prefix: character 3 for 0x123.
        if ((i - start) % 2 != 0) {
            return TxError{start + 1, "odd number of hex digits (" + std::to_string(i - start) +
                                          "): each byte takes two"};
        }
        for (std::size_t k = start; k < i; k += 2) {
            out += static_cast<char>(HexDigit(text[k]) * 16 + HexDigit(text[k + 1]));
        }
    }
    return out;
}

} // namespace

std::variant<std::string, TxError> EncodeTx(std::string_view text, TxForm form, bool utf8) {
    // Starts as the unchanged text, which is already the answer for the plain form; the other two
    // replace it.
    std::variant<std::string, TxError> result = std::string(text);
    switch (form) {
    case TxForm::Escapes:
        result = Unescape(text);
        break;
    case TxForm::Hex:
        result = Hex(text);
        break;
    case TxForm::Text:
        break;
    }
    if (auto* error = std::get_if<TxError>(&result)) {
        // The parsers count bytes of the original text, so the conversion needs `text`, not the
        // output. `utf8` affects this position only, never the bytes sent.
        error->Position = ShownPosition(text, error->Position, utf8);
    }
    return result;
}

std::string DescribeTxError(const TxError& error) {
    return "Nothing was sent: at character " + std::to_string(error.Position) + ", " + error.Message;
}

std::string_view EndingBytes(LineEnding ending) {
    switch (ending) {
    case LineEnding::Cr:
        return "\r";
    case LineEnding::Lf:
        return "\n";
    case LineEnding::CrLf:
        return "\r\n";
    case LineEnding::None:
        break;
    }
    return "";
}

namespace {
// The place in each table is the enumerator's value, used as an index one way and cast back the
// other. A reordered or new enumerator needs the same change here.
constexpr std::array<std::string_view, 3> kFormNames{"text", "escapes", "hex"};
constexpr std::array<std::string_view, 4> kEndingNames{"none", "cr", "lf", "crlf"};

// The enumerator whose name stands at its place in `names`.
template <class E, std::size_t N>
std::optional<E> FromName(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        // The match is exact, case included; an unknown name gives no value, and the caller
        // chooses what to do then.
        if (names[i] == name) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}
} // namespace

std::string_view FormName(TxForm form) {
    return kFormNames[static_cast<std::size_t>(form)];
}

std::optional<TxForm> FormFromName(std::string_view name) {
    return FromName<TxForm>(kFormNames, name);
}

std::string_view EndingName(LineEnding ending) {
    return kEndingNames[static_cast<std::size_t>(ending)];
}

std::optional<LineEnding> EndingFromName(std::string_view name) {
    return FromName<LineEnding>(kEndingNames, name);
}

// Each CR, LF or CR LF becomes one Enter, and all other bytes pass unchanged. With Enter set to CR
// LF, a pasted "a\nb" goes out as "a\r\nb".
std::string PastedBytes(std::string_view text, const KeyOptions& options) {
    const std::string enter = KeyBytes({Key::Enter, false, ""}, options);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += enter;
            // Skips the LF of a pair, which would otherwise send a second Enter. LF followed by CR
            // is still two line ends.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string KeyBytes(const KeyPress& key, const KeyOptions& options) {
    switch (key.Which) {
    case Key::Character:
        if (key.Control && key.Text.size() == 1) {
            // Ctrl with a letter or one of @[\]^_ is the control byte below it.
            const char c = key.Text[0];
            // Letters count from 1, so Ctrl+C is 0x03. A capital falls into the range below and
            // gives the same byte, as C is 0x43 less 0x40; [ gives 0x1B there, the same as Escape.
            if (c >= 'a' && c <= 'z') {
                return std::string(1, static_cast<char>(c - 'a' + 1));
            }
            if (c >= '@' && c <= '_') {
                return std::string(1, static_cast<char>(c - '@'));
            }
            if (c == ' ') {
                // Built with a length, since a literal would end at the NUL and give an empty
                // string.
                return std::string(1, '\0');
            }
            // Ctrl with another single character, such as a digit, sends nothing rather than the
            // bare character.
            return "";
        }
        return key.Text;
    case Key::Enter:
        // Enter sends CR even when no line ending is chosen, so the key, and each line break in
        // pasted text, still has an effect.
        return std::string(options.Enter == LineEnding::None ? "\r" : EndingBytes(options.Enter));
    case Key::Backspace:
        return options.BackspaceIsDelete ? "\x7F" : "\x08";
    case Key::Tab:
        return "\t";
    case Key::Escape:
        return "\x1B";
    case Key::Up:
        // The arrow, Home and End keys send the ANSI sequences a terminal uses in its normal
        // cursor mode; the keys from Page Up on use the numbered form that ends in a tilde.
        return "\x1B[A";
    case Key::Down:
        return "\x1B[B";
    case Key::Right:
        return "\x1B[C";
    case Key::Left:
        return "\x1B[D";
    case Key::Home:
        return "\x1B[H";
    case Key::End:
        return "\x1B[F";
    case Key::PageUp:
        return "\x1B[5~";
    case Key::PageDown:
        return "\x1B[6~";
    case Key::Insert:
        return "\x1B[2~";
    case Key::Delete:
        return "\x1B[3~";
    case Key::Other:
        break;
    }
    return "";
}

} // namespace lintrel::terminal
