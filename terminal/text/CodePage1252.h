// SPDX-License-Identifier: GPL-3.0-or-later
// The 8-bit code page the log's bytes are shown and typed in: every byte is
// one character (the Windows-1252 glyphs; its five undefined bytes keep their
// own code points), so text shown and saved round-trips byte for byte. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lintrel::terminal {

char32_t CodePageChar(unsigned char byte);
// The byte a character stands for, if any does.
std::optional<unsigned char> CodePageByte(char32_t c);

// Text in the code page, as UTF-8: what the log's bytes read as when shown.
std::string CodePageToUtf8(std::string_view bytes);

// One character as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

} // namespace lintrel::terminal
