// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/Ansi.h"

#include <array>

namespace lintrel::terminal {

namespace {

// 0x80..0x9F; the undefined ones (0x81, 0x8D, 0x8F, 0x90, 0x9D) stay C1 controls.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

// Only 0x80 to 0x9F need the table, where 0x80 is index 0 and gives U+20AC; the other bytes equal
// their Unicode values. CharToByte is the reverse.
QChar ByteToChar(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return QChar(kHigh[byte - 0x80]);
    }
    return QChar(byte);
}

char CharToByte(QChar c) {
    const char16_t u = c.unicode();
    // U+0080 to U+009F are left to the search: U+0081 is in the table and gives 0x81, but U+0085
    // is not and ends as "?".
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        return static_cast<char>(u);
    }
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == u) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

QString BytesToText(std::string_view bytes) {
    // The text is created uninitialized, so the loop must fill every place; one character per byte
    // makes the sizes match.
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char b : bytes) {
        *out++ = ByteToChar(static_cast<unsigned char>(b));
    }
    return text;
}

std::string TextToBytes(QStringView text) {
    std::string bytes(static_cast<std::size_t>(text.size()), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        bytes[static_cast<std::size_t>(i)] = CharToByte(text[i]);
    }
    return bytes;
}

std::string DocumentTextToBytes(QStringView raw, bool utf8) {
    std::string bytes;
    // The spare 64 bytes are for breaks that grow to CR LF; the string still grows if they do not
    // suffice.
    bytes.reserve(static_cast<std::size_t>(raw.size()) + 64);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char16_t u = raw[i].unicode();
        // Every break a text box can hold: between paragraphs, within one
        // (Shift+Enter), and the plain ones, CR LF counted once.
        if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == '\n' || u == '\r') {
            if (u == '\r' && i + 1 < raw.size() && raw[i + 1] == u'\n') {
                ++i;
            }
            bytes += "\r\n";
        } else if (utf8) {
            // The whole stretch up to the next break is converted at once, because a surrogate
            // pair converted one unit at a time would lose its character.
            qsizetype end = i + 1;
            while (end < raw.size() && raw[end].unicode() != QChar::ParagraphSeparator &&
                   raw[end].unicode() != QChar::LineSeparator && raw[end] != u'\n' && raw[end] != u'\r') {
                ++end;
            }
            bytes += raw.mid(i, end - i).toUtf8().toStdString();
            // The loop's own step then lands on the break.
            i = end - 1;
        } else {
            bytes += CharToByte(raw[i]);
        }
    }
    return bytes;
}

QString BytesToDocumentText(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only the pair becomes one newline; a lone CR or LF passes through unchanged. The text
        // can thus be shorter than the bytes, never longer.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            text += QChar('\n');
            ++i;
        } else {
            text += ByteToChar(static_cast<unsigned char>(bytes[i]));
        }
    }
    return text;
}

} // namespace lintrel::terminal
