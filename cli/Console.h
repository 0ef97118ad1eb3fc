// SPDX-License-Identifier: GPL-3.0-or-later
// The process's own terminal: standard input, output and error, raw mode,
// and the signals that ask it to end. One interface; the per-OS files
// (posix/, win32/) do the work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lintrel::cli {

class Console {
public:
    // Called first in main, before any thread starts: the signals that end
    // the program are taken by a thread of the console's own.
    static std::unique_ptr<Console> Open();
    virtual ~Console() = default;

    virtual bool InputIsTerminal() const = 0;
    // Keys come as they are typed, unechoed, Ctrl+C included, and output
    // goes out untranslated, until this object ends (or LeaveRawMode).
    // False, with the reason, when the terminal would not.
    virtual bool EnterRawMode(std::string& error) = 0;
    virtual void LeaveRawMode() = 0;

    // Reads standard input on a thread of its own and hands each piece to
    // `input` there; an empty piece: the input ended.
    virtual void StartReading(std::function<void(std::string bytes)> input) = 0;
    // Stops the reading thread: nothing is handed over once this returns.
    virtual void StopReading() = 0;

    // Standard output, whole; false once it is gone (a closed pipe): the
    // program goes on without it.
    virtual bool Write(std::string_view bytes) = 0;
    // A line on standard error, with the line break raw mode needs.
    virtual void Say(std::string_view line) = 0;

    // A request to end (a signal, or the console closing), handed over from
    // another thread: its number as a shell reports it (status 128 + n).
    virtual void OnEndRequest(std::function<void(int signal)> request) = 0;
};

} // namespace lintrel::cli
