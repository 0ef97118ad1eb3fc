// SPDX-License-Identifier: GPL-3.0-or-later
#include "System.h"

#include <atomic>
#include <cstdio>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace lintrel::demo {

namespace {

std::atomic<bool> g_stop{false};

// Ctrl+C, Ctrl+Break, the console closed, a log-off or a shut-down. The
// console's close ends the program once this returns, with nothing to undo.
BOOL WINAPI Stop(DWORD) {
    g_stop = true;
    return TRUE;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_) {
            ::CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

class Process final : public Terminal {
public:
    explicit Process(HANDLE process) : process_(process) {}
    bool Running() override { return ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT; }

private:
    Handle process_;
};

std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string Narrow(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                          nullptr);
    return narrow;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
        message.pop_back();
    }
    return Narrow(message);
}

} // namespace

bool HasPty() {
    return false;
}

std::unique_ptr<Line> OpenPty(const std::string&, std::string&) {
    return nullptr;
}

void CatchStop() {
    ::SetConsoleCtrlHandler(Stop, TRUE);
}

bool StopRequested() {
    return g_stop;
}

bool CanLaunch() {
    return true;
}

std::unique_ptr<Terminal> LaunchTerminal(const std::string& port, std::string& error) {
    // Only the terminal beside this program: never one found on a search path.
    std::wstring program = OwnPath();
    const std::size_t folder = program.find_last_of(L"\\/");
    if (folder == std::wstring::npos) {
        error = "this program's folder is not known";
        return nullptr;
    }
    program.resize(folder + 1);
    program += L"lintrel.exe";
    std::wstring commandLine =
        L"\"" + program + L"\" --port " + std::wstring(port.begin(), port.end()) + L" --open";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Detached: the window stays when this console is closed, and its own
    // output does not mix into this one.
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                          nullptr, nullptr, &startup, &started)) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_NOT_FOUND ? "there is no " + Narrow(program) + " beside this program"
                                             : Narrow(program) + ": " + SystemMessage(code);
        return nullptr;
    }
    ::CloseHandle(started.hThread);
    return std::make_unique<Process>(started.hProcess);
}

void HoldConsole() {
    DWORD processes[2];
    DWORD mode = 0;
    if (::GetConsoleProcessList(processes, 2) == 1 &&
        ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        std::fprintf(stderr, "Press Enter to close this window.\n");
        for (int c = 0; c != '\n' && c != EOF;) {
            c = std::getchar();
        }
    }
}

} // namespace lintrel::demo
