// SPDX-License-Identifier: GPL-3.0-or-later
// Logs that rotate: each file is named by when it began, and a new one
// begins at a size or when the day changes. Pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace lintrel::cli {

// "board.txt" begun at 2027-01-04 10:15:02.117 -> "board-2027-01-04_101502.117.txt"
// (in the same folder; a name without an extension gets the time at its end).
// The milliseconds keep files that begin within a second apart, in order by name.
std::string DatedLogName(const std::string& path, const std::tm& begun, int ms);
// The same for the moment `at`, whose local calendar time is `local`.
std::string DatedLogName(const std::string& path, std::chrono::system_clock::time_point at,
                         const std::tm& local);

struct Rotation {
    std::uint64_t Bytes = 0; // 0: no limit
    bool Daily = false;
    bool On() const { return Bytes != 0 || Daily; }
};

// A calendar day as a number (20270104), to tell days apart.
int DayNumber(const std::tm& t);

// Whether the file written so far ends before more is written to it.
bool RotationDue(const Rotation& rotation, std::uint64_t written, int fileDay, int today);

} // namespace lintrel::cli
