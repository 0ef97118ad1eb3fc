// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers in a line of text, as devices print them for plotting:
//   12.5             one value
//   12.5 7 -3        several, separated by spaces, tabs, commas or semicolons
//   1,,3  ;;9        an empty field is a missing value in its place
//   temp:21.5 hum=40 labelled (also "temp: 21.5" and ">temp:21.5")
//   t,temp,hum       a header: names for the unlabelled values that follow,
//                    a short word to each field
// A line that is anything else (a log message with a number in it, say) is
// not a sample: plotting it would draw noise. Names are always text (UTF-8,
// no control characters), whatever bytes came.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

struct PlotField {
    std::string Label; // empty: named by its place in the line
    double Value = 0;
};

struct PlotLine {
    enum Kind { Nothing, Sample, Header };
    Kind Is = Nothing;
    std::vector<PlotField> Fields;  // a sample's values, at most `maxFields`
    std::vector<std::string> Names; // a header's names, at most `maxFields`
    std::size_t Dropped = 0;        // fields beyond `maxFields`
};

struct PlotParse {
    // A comma between digits is a decimal mark (the locale's habit), and only
    // spaces, tabs and semicolons separate. A dot is a decimal mark either way,
    // as most devices print one. A line that does not parse so is read the
    // other way, so "12.5,7,-3" is three values either way.
    bool DecimalComma = false;
    std::size_t MaxFields = 16;
};

PlotLine ParsePlotLine(std::string_view line, const PlotParse& how = {});
// The same into a line kept from call to call, which then allocates nothing.
void ParsePlotLine(std::string_view line, const PlotParse& how, PlotLine& into);

// One number, whole: sign, digits with a decimal mark (a dot, or `decimalMark`),
// exponent; nan, inf, infinity.
bool ParsePlotNumber(std::string_view text, char decimalMark, double& value);

// Splits a stream of chunks into lines (ended by CR, LF or CR LF), each with
// the time of the chunk that brought its first byte. A line longer than
// `maxLine` is not a line to plot: it is dropped up to its end, as is a line
// some of whose bytes were not seen.
class PlotLineSplitter {
public:
    explicit PlotLineSplitter(std::size_t maxLine = 1 << 20) : maxLine_(maxLine) {}
    // A chunk that arrived at `seconds`; calls onLine(line, seconds of its first byte).
    template <class OnLine> void Feed(std::string_view chunk, double seconds, OnLine&& onLine) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const char c = chunk[i];
            if (c != '\r' && c != '\n') {
                continue;
            }
            const bool lfAfterCr = c == '\n' && i == from && afterCr_;
            afterCr_ = c == '\r';
            if (!lfAfterCr) {
                Complete(chunk.substr(from, i - from), seconds, onLine);
            }
            from = i + 1;
        }
        if (from < chunk.size()) {
            afterCr_ = false;
            if (partial_.empty() && !dropping_) {
                since_ = seconds;
            }
            Keep(chunk.substr(from));
        }
    }
    // Bytes that went by unread: the line they fall in is not whole, so it is
    // dropped up to its end. O(1), whatever their number.
    void Skip(std::string_view chunk) {
        if (chunk.empty()) {
            return;
        }
        partial_.clear();
        afterCr_ = chunk.back() == '\r';
        dropping_ = !afterCr_ && chunk.back() != '\n';
    }
    // The line being received, if one is, is dropped up to its end.
    void DropLine() {
        if (!partial_.empty()) {
            partial_.clear();
            dropping_ = true;
        }
    }
    void Clear() {
        partial_.clear();
        dropping_ = false;
        afterCr_ = false;
    }

private:
    template <class OnLine> void Complete(std::string_view tail, double seconds, OnLine& onLine) {
        if (!dropping_ && partial_.empty()) {
            if (tail.size() <= maxLine_) {
                onLine(tail, seconds);
            }
        } else {
            Keep(tail);
            if (!dropping_) {
                onLine(std::string_view(partial_), since_);
            }
        }
        partial_.clear();
        dropping_ = false;
    }
    void Keep(std::string_view bytes);

    std::size_t maxLine_;
    std::string partial_;
    double since_ = 0;      // when the partial line's first byte came
    bool dropping_ = false; // the line is not read, up to its end
    bool afterCr_ = false;
};

} // namespace lintrel::terminal
