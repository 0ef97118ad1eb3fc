// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/ByteText.h"

#include "terminal/text/CodePage1252.h"

namespace lintrel::terminal {

QChar ByteToChar(unsigned char byte) {
    return QChar(static_cast<char16_t>(CodePageChar(byte)));
}

char CharToByte(QChar c) {
    const auto byte = CodePageByte(c.unicode());
    return byte ? static_cast<char>(*byte) : '?';
}

QString BytesToText(std::string_view bytes) {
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
            qsizetype end = i + 1;
            while (end < raw.size() && raw[end].unicode() != QChar::ParagraphSeparator &&
                   raw[end].unicode() != QChar::LineSeparator && raw[end] != u'\n' && raw[end] != u'\r') {
                ++end;
            }
            bytes += raw.mid(i, end - i).toUtf8().toStdString();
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
