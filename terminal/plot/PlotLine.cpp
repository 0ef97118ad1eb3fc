// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/plot/PlotLine.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace lintrel::terminal {

namespace {

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Lower(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

bool Space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A separator that stands for one field boundary of its own: two in a row
// leave an empty field between them.
bool Hard(char c, char decimalMark) {
    return c == ';' || c == '\t' || (c == ',' && decimalMark != ',');
}

bool Separator(char c, char decimalMark) {
    return Space(c) || Hard(c, decimalMark);
}

bool NameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

// The bytes of the UTF-8 character that `text` begins with, 0 if it is not
// one (overlong, a surrogate, beyond U+10FFFF, cut short) or is a control
// character (C0, DEL, C1): a name with such bytes would be noise, and would
// make the CSV's header unreadable.
std::size_t TextChar(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    }
    const std::size_t n = lead >= 0xc2 && lead < 0xe0   ? 2
                          : lead >= 0xe0 && lead < 0xf0 ? 3
                          : lead >= 0xf0 && lead < 0xf5 ? 4
                                                        : 0;
    if (n == 0 || text.size() < n) {
        return 0;
    }
    char32_t code = lead & (0x7fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3fu);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000) || code < 0xa0) {
        return 0;
    }
    return n;
}

bool IsText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = TextChar(text.substr(i));
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// A column's name in a header: a short word, as a table's first row has
// ("temp", "hum_%", "I(mA)", "Außen_°C"), never a phrase.
bool HeaderWord(std::string_view word) {
    constexpr std::size_t kLongest = 32;
    if (word.empty() || word.size() > kLongest || !NameStart(word.front()) || !IsText(word)) {
        return false;
    }
    for (const char c : word) {
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        if (ascii && !NameStart(c) && !Digit(c) &&
            std::string_view("-.%()[]/").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

struct Token {
    std::string_view Text;
    bool Empty = false; // a field left empty between two separators
};

// The tokens of a line, empty fields included: a hard separator ends a field,
// so one at the start of the line follows an empty field ("1,,3" and ";;9"
// keep their values in place). Separators after the last token open no field.
template <class OnToken> void Tokens(std::string_view line, char decimalMark, OnToken&& onToken) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    bool first = true;
    while (true) {
        int hard = 0;
        while (i < n && Separator(line[i], decimalMark)) {
            hard += Hard(line[i], decimalMark) ? 1 : 0;
            ++i;
        }
        if (i == n) {
            return;
        }
        for (int k = first ? 0 : 1; k < hard; ++k) {
            if (!onToken(Token{{}, true})) {
                return;
            }
        }
        first = false;
        const std::size_t start = i;
        while (i < n && !Separator(line[i], decimalMark)) {
            ++i;
        }
        if (!onToken(Token{line.substr(start, i - start)})) {
            return;
        }
    }
}

// Names alone are a header only as a table's first row: two or more words,
// one to each field between commas, semicolons or tabs. "Sensor ready;
// sampling started" is a message.
bool ReadHeader(std::string_view line, char decimalMark, std::size_t maxFields, PlotLine& out) {
    const auto trimmed = [](std::string_view text) {
        while (!text.empty() && Space(text.front())) {
            text.remove_prefix(1);
        }
        while (!text.empty() && Space(text.back())) {
            text.remove_suffix(1);
        }
        return text;
    };
    std::size_t fields = 0;
    std::size_t from = 0;
    while (from <= line.size()) {
        std::size_t end = from;
        while (end < line.size() && !Hard(line[end], decimalMark)) {
            ++end;
        }
        const std::string_view word = trimmed(line.substr(from, end - from));
        if (end == line.size() && word.empty() && fields > 0) {
            break; // after the last name
        }
        if (!HeaderWord(word)) {
            return false;
        }
        if (out.Names.size() < maxFields) {
            out.Names.emplace_back(word);
        } else {
            ++out.Dropped;
        }
        ++fields;
        from = end + 1;
    }
    return fields >= 2;
}

// Reads into `out`, whose vectors keep their room from line to line.
void ParseAs(std::string_view line, char decimalMark, std::size_t maxFields, PlotLine& out) {
    out.Is = PlotLine::Nothing;
    out.Fields.clear();
    out.Names.clear();
    out.Dropped = 0;
    bool numbers = false; // something other than a name was seen
    bool names = false;   // a name was seen
    bool failed = false;
    std::string_view label; // "temp:" waiting for its value
    bool labelPending = false;
    auto add = [&](std::string_view lab, double value) {
        if (out.Fields.size() < maxFields) {
            PlotField& field = out.Fields.emplace_back();
            field.Label.assign(lab);
            field.Value = value;
        } else {
            ++out.Dropped;
        }
    };
    Tokens(line, decimalMark, [&](const Token& token) {
        double value = 0;
        if (labelPending) {
            labelPending = false;
            if (token.Empty || !ParsePlotNumber(token.Text, decimalMark, value)) {
                failed = true;
                return false;
            }
            add(label, value);
            return true;
        }
        if (token.Empty) {
            numbers = true;
            add({}, std::numeric_limits<double>::quiet_NaN());
            return true;
        }
        if (ParsePlotNumber(token.Text, decimalMark, value)) {
            numbers = true;
            add({}, value);
            return true;
        }
        const std::size_t mark = token.Text.find_first_of(":=");
        if (mark != std::string_view::npos) {
            numbers = true;
            label = token.Text.substr(0, mark);
            if (label.starts_with('>')) {
                label.remove_prefix(1); // ">temp:21.5", a form plotters take
            }
            if (label.empty() || !IsText(label)) {
                failed = true;
                return false;
            }
            const std::string_view rest = token.Text.substr(mark + 1);
            if (rest.empty()) {
                labelPending = true;
                return true;
            }
            if (!ParsePlotNumber(rest, decimalMark, value)) {
                failed = true;
                return false;
            }
            add(label, value);
            return true;
        }
        if (!NameStart(token.Text.front())) {
            failed = true;
            return false;
        }
        names = true;
        return true;
    });
    if (failed || labelPending || (numbers && names)) {
        out.Fields.clear();
        out.Dropped = 0;
        return;
    }
    if (numbers) {
        out.Is = PlotLine::Sample;
        return;
    }
    if (names && ReadHeader(line, decimalMark, maxFields, out)) {
        out.Is = PlotLine::Header;
    } else {
        out.Names.clear();
        out.Dropped = 0;
    }
}

} // namespace

bool ParsePlotNumber(std::string_view text, char decimalMark, double& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view body = text.substr(i);
    if (SameWord(body, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (SameWord(body, "inf") || SameWord(body, "infinity")) {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // Checked here, then converted by from_chars, which knows no locale and no '+'.
    std::size_t digits = 0;
    std::size_t j = i;
    while (j < text.size() && Digit(text[j])) {
        ++j, ++digits;
    }
    std::size_t markAt = std::string_view::npos;
    if (j < text.size() && (text[j] == decimalMark || text[j] == '.')) {
        markAt = j++;
        while (j < text.size() && Digit(text[j])) {
            ++j, ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    bool positiveExponent = true;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        ++j;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            positiveExponent = text[j] == '+';
            ++j;
        }
        const std::size_t start = j;
        while (j < text.size() && Digit(text[j])) {
            ++j;
        }
        if (j == start) {
            return false;
        }
    }
    if (j != text.size()) {
        return false;
    }
    std::string_view number = text.substr(negative ? 0 : i);
    std::array<char, 64> small{};
    std::string large;
    if (markAt != std::string_view::npos && text[markAt] != '.') {
        char* out = small.data();
        if (number.size() > small.size()) {
            large.assign(number);
            out = large.data();
        } else {
            number.copy(out, number.size());
        }
        out[markAt - (negative ? 0 : i)] = '.';
        number = std::string_view(out, number.size());
    }
    double parsed = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (error == std::errc::result_out_of_range) {
        // Beyond a double: as far as it can go, which is what the device meant.
        parsed = positiveExponent ? std::numeric_limits<double>::infinity() : 0.0;
        value = negative ? -parsed : parsed;
        return true;
    }
    if (error != std::errc() || end != number.data() + number.size()) {
        return false;
    }
    value = parsed;
    return true;
}

void ParsePlotLine(std::string_view line, const PlotParse& how, PlotLine& into) {
    ParseAs(line, how.DecimalComma ? ',' : '.', how.MaxFields, into);
    if (into.Is == PlotLine::Nothing && how.DecimalComma && line.find(',') != std::string_view::npos) {
        ParseAs(line, '.', how.MaxFields, into);
    }
}

PlotLine ParsePlotLine(std::string_view line, const PlotParse& how) {
    PlotLine parsed;
    ParsePlotLine(line, how, parsed);
    return parsed;
}

void PlotLineSplitter::Keep(std::string_view bytes) {
    if (dropping_) {
        return;
    }
    if (partial_.size() + bytes.size() > maxLine_) {
        dropping_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
        return;
    }
    partial_.append(bytes);
}

} // namespace lintrel::terminal
