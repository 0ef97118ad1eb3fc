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

struct Token {
    std::string_view Text;
    bool Empty = false; // a field left empty between two separators
};

// The tokens of a line, empty fields included, leading and trailing separators dropped.
template <class OnToken> void Tokens(std::string_view line, char decimalMark, OnToken&& onToken) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && Separator(line[i], decimalMark)) {
        ++i;
    }
    while (i < n) {
        const std::size_t start = i;
        while (i < n && !Separator(line[i], decimalMark)) {
            ++i;
        }
        if (!onToken(Token{line.substr(start, i - start)})) {
            return;
        }
        int hard = 0;
        while (i < n && Separator(line[i], decimalMark)) {
            hard += Hard(line[i], decimalMark) ? 1 : 0;
            ++i;
        }
        if (i < n) {
            for (int k = 1; k < hard; ++k) {
                if (!onToken(Token{{}, true})) {
                    return;
                }
            }
        }
    }
}

// Reads into `out`, whose vectors keep their room from line to line.
void ParseAs(std::string_view line, char decimalMark, std::size_t maxFields, PlotLine& out) {
    out.Is = PlotLine::Nothing;
    out.Fields.clear();
    out.Names.clear();
    out.Dropped = 0;
    std::size_t namesDropped = 0;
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
            if (label.empty()) {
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
        if (out.Names.size() < maxFields) {
            out.Names.emplace_back(token.Text);
        } else {
            ++namesDropped;
        }
        return true;
    });
    if (failed || labelPending || (numbers && names)) {
        out.Fields.clear();
        out.Names.clear();
        out.Dropped = 0;
        return;
    }
    if (numbers) {
        out.Names.clear();
        out.Is = PlotLine::Sample;
        return;
    }
    // Names alone are a header only as a table's first row: two or more,
    // between commas, semicolons or tabs. Words between spaces are a message.
    if (names && out.Names.size() + namesDropped >= 2 &&
        line.find_first_of(decimalMark == ',' ? ";\t" : ",;\t") != std::string_view::npos) {
        out.Is = PlotLine::Header;
        out.Dropped = namesDropped;
    } else {
        out.Names.clear();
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
    if (j < text.size() && text[j] == decimalMark) {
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
    if (decimalMark != '.' && markAt != std::string_view::npos) {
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
