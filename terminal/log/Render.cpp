// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Render.h"

#include <array>
#include <cstring>
#include <utility>

namespace lintrel::terminal {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
constexpr unsigned char CR = 13, LF = 10;

bool EndsWithBreak(std::string_view text) {
    return text.size() >= 2 && text.substr(text.size() - 2) == kCrLf;
}
} // namespace

std::string RenderBytes(std::string_view bytes, bool hexInPlace, bool& afterCr) {
    // No byte renders to more than two, so one allocation holds the text.
    std::string text(bytes.size() * 2, '\0');
    char* out = text.data();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    bool cr = afterCr;
    for (std::size_t i = 0; i < size;) {
        const unsigned char byte = in[i];
        if (StandsAsIs(byte)) {
            // A run of bytes that stand as they are: copied in one go.
            std::size_t end = i + 1;
            while (end < size && StandsAsIs(in[end])) {
                ++end;
            }
            std::memcpy(out, in + i, end - i);
            out += end - i;
            i = end;
            cr = false;
            continue;
        }
        if (byte == CR || (byte == LF && !cr)) {
            *out++ = '\r';
            *out++ = '\n';
        } else if (byte == LF) {
            // the LF of a CR LF: its break is out already
        } else if (hexInPlace) {
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 15];
        } else {
            *out++ = ' ';
        }
        cr = byte == CR;
        ++i;
    }
    afterCr = cr;
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

std::string HexPairs(std::string_view bytes) {
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 256> table{};
        for (std::size_t b = 0; b < 256; ++b) {
            table[b] = {kHex[b >> 4], kHex[b & 15]};
        }
        return table;
    }();
    if (bytes.empty()) {
        return {};
    }
    std::string text(bytes.size() * 3 - 1, ' ');
    text.reserve(text.size() + 2); // room for the CR LF the hex line gets
    char* out = text.data();
    for (const char c : bytes) {
        std::memcpy(out, pairs[static_cast<unsigned char>(c)].data(), 2);
        out += 3; // the space between pairs is there already
    }
    return text;
}

std::string ClockHeader(std::string_view dateText, std::string_view timeText) {
    std::string line = "==========";
    line += dateText;
    line += '/';
    line += timeText;
    line += "==========";
    line += kCrLf;
    return line;
}

std::string RenderReceived(std::string_view chunk, const RxSwitches& switches, std::string_view header,
                           bool atLineStart, bool& afterCr, std::size_t* bodyAt, std::size_t* bodyEnd) {
    std::string out;
    const auto ownLine = [&](std::string_view line) {
        if (!(out.empty() ? atLineStart : EndsWithBreak(out))) {
            out += kCrLf;
        }
        out += line;
    };
    if (switches.Clock) {
        ownLine(header);
    }
    std::string text = RenderBytes(chunk, switches.HexInPlace, afterCr);
    if (bodyAt) {
        *bodyAt = out.size();
    }
    if (out.empty()) {
        out = std::move(text); // the usual chunk: no header, nothing to copy behind
    } else {
        out += text;
    }
    if (bodyEnd) {
        *bodyEnd = out.size();
    }
    if (switches.Hex) {
        ownLine(HexPairs(chunk));
        out += kCrLf;
    }
    return out;
}

} // namespace lintrel::terminal
