// SPDX-License-Identifier: GPL-3.0-or-later
// The log's 8-bit code page (text/CodePage1252.h) as Qt text.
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
