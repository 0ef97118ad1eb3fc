// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/LogFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace lintrel::terminal {

namespace {
// Writes a block of bytes to disk in one go, and tells whether a path lies under a system
// directory. The two jobs share no state. The system's text for a failed open loses its trailing
// dots, blanks and line breaks before it ends the exception's message.
std::string Reason(int error) {
    std::string text = std::strerror(error);
    while (!text.empty() &&
           (text.back() == '.' || text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}
} // namespace

std::string CannotCreateText(const std::string& pathForMessage, int error) {
    return "Cannot create file \"" + pathForMessage + "\". " + Reason(error);
}

void SaveLogFile(const std::string& path, const std::string& bytes, const std::string& pathForMessage) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        throw EFCreateError(CannotCreateText(pathForMessage, errno));
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Flushed before closing: not every C library's fclose reports the buffer
    // it could not write (Wine's does not).
    if (!written || std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) {
        throw EWriteError(kStreamWriteError);
    }
}

bool IsSystemFolder(std::string_view path) {
    std::string p;
    for (const char c : path) {
        p += c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (p.size() >= 2 && p[1] == ':') {
        p.erase(0, 2); // any drive
    }
    static constexpr std::string_view kSystem[] = {
        "/usr",     "/opt",         "/bin",  "/sbin",          "/lib",
        "/lib64",   "/etc",         "/snap", "/program files", "/program files (x86)",
        "/windows", "/programdata",
    };
    for (const std::string_view root : kSystem) {
        // The name must end here: "/usr/lib" matches "/usr" but "/usrlocal" does not, which is why
        // "/lib64" needs an entry beside "/lib".
        if (p.starts_with(root) && (p.size() == root.size() || p[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

} // namespace lintrel::terminal
