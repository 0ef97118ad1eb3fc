// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/system/LogFileSystem.h"

#include "serial/win32/WinApi.h"

#include <ctime>

namespace lintrel::terminal {

namespace {

// Writes log files through Win32 handles. OpenAppendFile creates the handle and gives it to a
// WindowsAppendFile, which closes it in its destructor; writing, syncing and the deletion check
// work on that one handle. Describe turns system error codes into text for them. The access hint
// and the line notes are empty on this system.
std::string Describe(DWORD error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // A code without a system text is shown by its number. The text is copied, since the buffer
    // FormatMessageA allocated is released right after.
    std::string message = length != 0 && text ? std::string(text, length) : "error " + std::to_string(error);
    ::LocalFree(text);
    // System messages usually end in a period and a line break; "Access is denied.\r\n" becomes
    // "Access is denied", which fits inside a longer sentence.
    while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\r' ||
                                message.back() == '\n')) {
        message.pop_back();
    }
    return message;
}

class WindowsAppendFile final : public AppendFile {
public:
    explicit WindowsAppendFile(HANDLE handle) : handle_(handle) {}
    ~WindowsAppendFile() override { ::CloseHandle(handle_); }

    bool Write(const char* bytes, std::size_t length, std::string& error) override {
        while (length > 0) {
            // WriteFile takes a 32-bit length, so long input goes in pieces of at most 1 GiB. A
            // plain cast would turn exactly 4 GiB into 0, and the loop would make no progress.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes, chunk, &written, nullptr)) {
                error = Describe(::GetLastError());
                return false;
            }
            // Moves on by what was written, not by what was asked.
            bytes += written;
            length -= written;
        }
        return true;
    }

    bool Sync(std::string& error) override {
        if (!::FlushFileBuffers(handle_)) {
            error = Describe(::GetLastError());
            return false;
        }
        return true;
    }

    // The file is opened without FILE_SHARE_DELETE, so neither it nor its
    // folder can go while it is open; a file marked for deletion still says so.
    bool StillThere(std::string& error) override {
        // If the query itself fails, the file counts as still there.
        FILE_STANDARD_INFO info{};
        if (::GetFileInformationByHandleEx(handle_, FileStandardInfo, &info, sizeof info) &&
            (info.DeletePending || info.NumberOfLinks == 0)) {
            error = "the file is being deleted";
            return false;
        }
        return true;
    }

private:
    const HANDLE handle_;
};

} // namespace

std::unique_ptr<AppendFile> OpenAppendFile(const std::filesystem::path& path, OpenMode mode,
                                           std::string& error, bool& exists) {
    // Appending access: every write goes to the end, whatever else holds the file.
    const DWORD access = mode == OpenMode::CreateNew ? GENERIC_WRITE : FILE_APPEND_DATA;
    // Others may read the log while it is open, but not open it for writing. CREATE_NEW fails when
    // the name is taken, which is what sets `exists` below.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr,
                      mode == OpenMode::CreateNew ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read at once and only once: later calls may change the last error, and both `exists` and
        // the text depend on it.
        const DWORD code = ::GetLastError();
        exists = code == ERROR_FILE_EXISTS;
        error = Describe(code);
        return nullptr;
    }
    exists = false;
    return std::make_unique<WindowsAppendFile>(handle);
}

std::string AccessHint(const std::string&) {
    return ""; // Windows says "access denied" for a port in use as well: nothing to add
}

bool LocalCalendarTime(std::time_t t, std::tm& local) {
    return ::localtime_s(&local, &t) == 0;
}

std::string LineNotes() {
    return "";
}

} // namespace lintrel::terminal
