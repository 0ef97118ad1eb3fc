// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the receive log to a file, byte for byte.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lintrel::terminal {

// Errors the window's commands raise; their messages are UTF-8.
class EConvertError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class EFCreateError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class EWriteError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Creates (or replaces) the file and writes the bytes. Throws EFCreateError
// with `Cannot create file "<path>". <reason>`, or EWriteError "Stream write error".
// SaveJob writes the same way, in the background.
void SaveLogFile(const std::string& path, const std::string& bytes, const std::string& pathForMessage);

// The texts of those errors: the file could not be made (`error`: the
// system's errno), or not all of it was written.
std::string CannotCreateText(const std::string& pathForMessage, int error);
inline constexpr const char* kStreamWriteError = "Stream write error";

// Whether a folder belongs to the system (where programs are installed), so
// that a log is never proposed there even when root could write it. Either
// kind of path, whatever the system running.
bool IsSystemFolder(std::string_view path);

} // namespace lintrel::terminal
