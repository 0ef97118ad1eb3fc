// SPDX-License-Identifier: GPL-3.0-or-later
// What the window needs of the file system and the OS beyond Qt: one small
// interface, with a POSIX and a Windows implementation chosen by the build.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace lintrel::terminal {

// A log file written from its end, and made durable on request.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    // False, with the system's description of the error, when the bytes did not all go.
    virtual bool Write(const char* bytes, std::size_t length, std::string& error) = 0;
    // Makes what was written survive a crash of the machine.
    virtual bool Sync(std::string& error) = 0;
    // False, saying what happened, when the file is no longer where it was
    // opened (deleted, or its folder with it): what is written would be lost.
    virtual bool StillThere(std::string& error) = 0;
};

enum class OpenMode {
    CreateNew, // fails with `exists` set when the name is taken: a file is never replaced
    Append,    // creates it, or writes after what it holds
};

// nullptr with the error's description; `exists` says the name was taken.
std::unique_ptr<AppendFile> OpenAppendFile(const std::filesystem::path& path, OpenMode mode,
                                           std::string& error, bool& exists);

// Why a port could not be opened for lack of rights, and the usual mend, where
// the system can tell (POSIX: the device's group); empty otherwise.
std::string AccessHint(const std::string& portName);
// The text of it: a device path and the group that owns it.
std::string PermissionHint(const std::string& path, const std::string& group);

// `t` in the local time zone, as the system's thread-safe call gives it;
// false when the system cannot tell.
bool LocalCalendarTime(std::time_t t, std::tm& local);

// Where this system's ports fall short of the line notation, said for the
// baud box's tooltip; empty where they don't.
std::string LineNotes();

} // namespace lintrel::terminal
