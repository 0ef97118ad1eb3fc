/*
 * Writes a whole log to a path in one go, replacing what was there, and turns a failure into an
 * exception with a text for the user.
 */
#include "LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace lintrel::terminal {

namespace {
std::string Reason(int error) {
    std::string text = std::strerror(error);
    while (!text.empty() &&
           (text.back() == '.' || text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}
} // namespace

void SaveLogFile(const std::string& path, const std::string& bytes, const std::string& pathForMessage) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        throw EFCreateError("Cannot create file \"" + pathForMessage + "\". " + Reason(errno));
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Closing writes out what is still buffered, so a full disk may show only here; release()
    // keeps the deleter from closing the file again.
    if (!written || std::fclose(file.release()) != 0) {
        throw EWriteError("Stream write error");
    }
}

} // namespace lintrel::terminal
