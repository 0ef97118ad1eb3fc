// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/LogRotation.h"

#include <cstdio>

namespace lintrel::cli {

std::string DatedLogName(const std::string& path, const std::tm& begun, int ms) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d_%02d%02d%02d.%03d", begun.tm_year + 1900,
                  begun.tm_mon + 1, begun.tm_mday, begun.tm_hour, begun.tm_min, begun.tm_sec, ms);
    // The extension is what follows the last dot of the file's own name.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameAt) {
        return path + stamp;
    }
    return path.substr(0, dot) + stamp + path.substr(dot);
}

std::string DatedLogName(const std::string& path, std::chrono::system_clock::time_point at,
                         const std::tm& local) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    return DatedLogName(path, local, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

int DayNumber(const std::tm& t) {
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

bool RotationDue(const Rotation& rotation, std::uint64_t written, int fileDay, int today) {
    if (written == 0) {
        return false; // an empty file is never ended for a new one
    }
    return (rotation.Bytes != 0 && written >= rotation.Bytes) || (rotation.Daily && today != fileDay);
}

} // namespace lintrel::cli
