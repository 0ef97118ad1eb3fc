/*
 * Turns received bytes into log text and places text in a log held as one string. RenderChunk,
 * HexPairs and ClockHeader build text without seeing the log; ExtendLastLine and AddLine change it
 * in place. Both of these look at whether the log ends in CR LF, so the break one call leaves
 * decides where the next text lands.
 */
#include "Render.h"

namespace lintrel::terminal {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
constexpr unsigned char CR = 13, LF = 10;

bool EndsWithBreak(std::string_view log) {
    return log.size() >= 2 && log.substr(log.size() - 2) == kCrLf;
}
} // namespace

std::string RenderChunk(std::string_view chunk, bool hexInPlace) {
    std::string body;
    body.reserve(chunk.size() * (hexInPlace ? 2 : 1) + 2);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const auto byte = static_cast<unsigned char>(chunk[i]);
        if (i == 0) {
            if (byte == CR || byte == LF) {
                body += kCrLf;
            } else {
                body += static_cast<char>(byte);
            }
            continue;
        }
        if (byte == CR) {
            body += kCrLf;
        } else if (byte == LF) {
            // The CR before it has already written the full break, so 41 0D 0A 42 gives one break
            // between A and B.
            if (static_cast<unsigned char>(chunk[i - 1]) != CR) {
                body += kCrLf;
            }
        } else if (byte >= 32 && byte <= 128) {
            body += static_cast<char>(byte);
        } else if (hexInPlace) {
            body += kHex[byte >> 4];
            body += kHex[byte & 15];
        } else {
            body += ' ';
        }
    }
    return body;
}

std::string HexPairs(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += ' ';
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    if (!text.empty()) {
        text.erase(0, 1);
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

std::size_t LastLineEnd(std::string_view log) {
    // For "ab" CR LF the size is 4 and the result 2, so extending with "c" gives "abc" CR LF.
    return EndsWithBreak(log) ? log.size() - 2 : log.size();
}

void ExtendLastLine(std::string& log, std::string_view text) {
    log.insert(LastLineEnd(log), text);
}

void AddLine(std::string& log, std::string_view line) {
    if (log.empty() || EndsWithBreak(log)) {
        log += line;
        log += kCrLf;
    } else {
        // The new line stays without a final break here, so a following ExtendLastLine appends
        // straight to it.
        log += kCrLf;
        log += line;
    }
}

} // namespace lintrel::terminal
