// SPDX-License-Identifier: GPL-3.0-or-later
// 8-bit text: every byte maps to one character (Windows-1252 glyphs; its five
// undefined bytes keep their own code points), so text shown and saved
// round-trips byte for byte.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace lintrel::terminal {

QChar ByteToChar(unsigned char byte);
// '?' for a character no byte stands for.
char CharToByte(QChar c);

QString BytesToText(std::string_view bytes);
std::string TextToBytes(QStringView text);

// A document's raw text as bytes, every kind of line break as CR LF.
std::string DocumentTextToBytes(QStringView raw, bool utf8 = false);
// Bytes with CR LF breaks as text for a document (line breaks as "\n").
QString BytesToDocumentText(std::string_view bytes);

} // namespace lintrel::terminal
