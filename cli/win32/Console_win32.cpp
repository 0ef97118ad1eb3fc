// SPDX-License-Identifier: GPL-3.0-or-later
// The console on Windows: console modes for raw mode (VT sequences both
// ways, as a POSIX terminal has them), UTF-8 code pages, a reader thread in
// ReadFile that CancelSynchronousIo takes out of it, and a console control
// handler for the requests to end.
#include "cli/Console.h"
#include "serial/win32/WinApi.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <process.h>
#include <string>
#include <utility>

namespace lintrel::cli {
namespace {

// A handle closed with its owner (the standard handles are not ours: they
// are never held in one).
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        Reset();
        h_ = std::exchange(other.h_, nullptr);
        return *this;
    }
    HANDLE Get() const { return h_; }
    void Reset() {
        if (h_ != nullptr) {
            ::CloseHandle(h_);
            h_ = nullptr;
        }
    }

private:
    HANDLE h_ = nullptr;
};

// The system's words for an error, without the line break it ends them with.
std::string ErrorText(DWORD code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

// A standard handle, or null when the process has none (started detached).
HANDLE Standard(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool WriteAll(HANDLE h, std::string_view bytes) {
    if (h == nullptr) {
        return false;
    }
    while (!bytes.empty()) {
        // A console takes at most a few tens of kilobytes in one call on old versions.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false; // a closed pipe (ERROR_NO_DATA, ERROR_BROKEN_PIPE) or a full disk
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Signal numbers as a POSIX shell reports them (status 128 + n): Ctrl+C is
// SIGINT (2); Ctrl+Break is SIGBREAK (21, the number Windows' C runtimes
// give it); the console window closing is SIGHUP (1), as when a terminal
// emulator closes under a POSIX program; logging off and shutting down ask
// the program to end as SIGTERM (15) does.
int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return 2;
    case CTRL_BREAK_EVENT:
        return 21;
    case CTRL_CLOSE_EVENT:
        return 1;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return 15;
    default:
        return 0;
    }
}

// Windows ends the process as soon as the handler returns from these (and
// after about 5 s in any case): the handler holds on until the program has
// finished its log and left its console.
constexpr DWORD kFinishWaitMs = 4500;

// What the control handler, on a thread the system starts, shares with the
// console. Kept in plain Win32 objects that need no destruction: a handler
// may still be running while the process exits.
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_changed = CONDITION_VARIABLE_INIT;
std::function<void(int)>* g_request = nullptr; // the console's, while it lives
int g_handlersInside = 0;

BOOL WINAPI ControlHandler(DWORD event) {
    const int signal = SignalOf(event);
    if (signal == 0) {
        return FALSE;
    }
    ::AcquireSRWLockExclusive(&g_lock);
    if (g_request == nullptr || !*g_request) {
        // No one to ask: Windows' own handling (the process ends) is right.
        ::ReleaseSRWLockExclusive(&g_lock);
        return FALSE;
    }
    (*g_request)(signal);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ++g_handlersInside;
        const ULONGLONG until = ::GetTickCount64() + kFinishWaitMs;
        while (g_request != nullptr) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= until ||
                !::SleepConditionVariableSRW(&g_changed, &g_lock, static_cast<DWORD>(until - now), 0)) {
                break;
            }
        }
        --g_handlersInside;
        ::WakeAllConditionVariable(&g_changed);
    }
    ::ReleaseSRWLockExclusive(&g_lock);
    return TRUE;
}

class Win32Console final : public Console {
public:
    Win32Console() : in_(Standard(STD_INPUT_HANDLE)), out_(Standard(STD_OUTPUT_HANDLE)) {
        DWORD mode = 0;
        // Everything this program writes is UTF-8: the device's bytes and its own words.
        if (out_ != nullptr && ::GetConsoleMode(out_, &mode)) {
            savedOutputCp_ = ::GetConsoleOutputCP();
            ::SetConsoleOutputCP(CP_UTF8);
        }
        ::AcquireSRWLockExclusive(&g_lock);
        g_request = &request_;
        ::ReleaseSRWLockExclusive(&g_lock);
        ::SetConsoleCtrlHandler(ControlHandler, TRUE);
    }

    ~Win32Console() override {
        StopReading();
        LeaveRawMode();
        if (savedOutputCp_) {
            ::SetConsoleOutputCP(*savedOutputCp_);
        }
        ::SetConsoleCtrlHandler(ControlHandler, FALSE);
        // A handler holding Windows back is let go now (the process may end
        // at once); one still inside waits for nothing of this object.
        ::AcquireSRWLockExclusive(&g_lock);
        g_request = nullptr;
        ::WakeAllConditionVariable(&g_changed);
        while (g_handlersInside > 0) {
            ::SleepConditionVariableSRW(&g_changed, &g_lock, INFINITE, 0);
        }
        ::ReleaseSRWLockExclusive(&g_lock);
    }

    bool InputIsTerminal() const override {
        DWORD mode = 0;
        return in_ != nullptr && ::GetConsoleMode(in_, &mode) != 0;
    }

    bool EnterRawMode(std::string& error) override {
        if (raw_) {
            return true;
        }
        Saved saved;
        if (in_ == nullptr || !::GetConsoleMode(in_, &saved.InputMode)) {
            error = "the input is no console";
            return false;
        }
        if (out_ == nullptr || !::GetConsoleMode(out_, &saved.OutputMode)) {
            error = "the output is no console";
            return false;
        }
        saved.InputCp = ::GetConsoleCP();
        // Ctrl+C as a key, and no line editing or echo: the keys go to the port.
        const DWORD input =
            (saved.InputMode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) |
            ENABLE_VIRTUAL_TERMINAL_INPUT;
        if (!::SetConsoleMode(in_, input)) {
            error = "the console takes no VT input (" + ErrorText(::GetLastError()) + ")";
            return false;
        }
        // The device's escape sequences reach the console as they came, and a
        // line feed alone moves down without a return, as on a raw POSIX terminal.
        const DWORD output = saved.OutputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
        if (!::SetConsoleMode(out_, output | DISABLE_NEWLINE_AUTO_RETURN) &&
            !::SetConsoleMode(out_, output)) {
            error = "the console takes no VT output (" + ErrorText(::GetLastError()) + ")";
            ::SetConsoleMode(in_, saved.InputMode);
            return false;
        }
        // Typed characters come as UTF-8, which devices and VT sequences use.
        ::SetConsoleCP(CP_UTF8);
        raw_ = saved;
        return true;
    }

    void LeaveRawMode() override {
        if (raw_) {
            ::SetConsoleMode(in_, raw_->InputMode);
            ::SetConsoleMode(out_, raw_->OutputMode);
            ::SetConsoleCP(raw_->InputCp);
            raw_.reset();
        }
    }

    void StartReading(std::function<void(std::string)> input) override {
        if (reader_.Get() != nullptr) {
            return;
        }
        stop_ = false;
        input_ = std::move(input);
        // A thread of the C runtime's, and its handle ours: CancelSynchronousIo
        // needs the thread itself, and the handle says when it has ended.
        reader_ = Handle(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &ReadLoop, this, 0, nullptr)));
        if (reader_.Get() == nullptr) {
            std::exchange(input_, {})({}); // no thread: as if the input had ended
        }
    }

    void StopReading() override {
        if (reader_.Get() == nullptr) {
            return;
        }
        stop_ = true;
        // Between two reads a cancel finds nothing to cancel and the next read
        // would block: cancel again until the thread has ended.
        do {
            ::CancelSynchronousIo(reader_.Get());
        } while (::WaitForSingleObject(reader_.Get(), 20) == WAIT_TIMEOUT);
        reader_.Reset();
        input_ = {};
    }

    bool Write(std::string_view bytes) override {
        if (outputGone_) {
            return false;
        }
        if (!WriteAll(out_, bytes)) {
            outputGone_ = true;
        }
        return !outputGone_;
    }

    void Say(std::string_view line) override {
        // CRLF in every mode: raw mode needs the return, and Windows' text files and pipes expect it.
        std::string text(line);
        text += "\r\n";
        WriteAll(Standard(STD_ERROR_HANDLE), text);
    }

    void OnEndRequest(std::function<void(int)> request) override {
        ::AcquireSRWLockExclusive(&g_lock);
        request_ = std::move(request);
        ::ReleaseSRWLockExclusive(&g_lock);
    }

private:
    static unsigned __stdcall ReadLoop(void* self) {
        static_cast<Win32Console*>(self)->Read();
        return 0;
    }

    void Read() {
        std::string buffer(4096, '\0');
        while (!stop_) {
            DWORD n = 0;
            const bool ok = in_ != nullptr &&
                            ::ReadFile(in_, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
            if (stop_) {
                return; // whatever came is dropped: StopReading has begun
            }
            if (!ok && ::GetLastError() == ERROR_OPERATION_ABORTED) {
                continue; // cancelled by someone else: read on
            }
            if (!ok || n == 0) {
                input_({}); // end of file, a closed pipe, or no input at all
                return;
            }
            input_(buffer.substr(0, n));
        }
    }

    struct Saved {
        DWORD InputMode = 0;
        DWORD OutputMode = 0;
        UINT InputCp = 0;
    };

    const HANDLE in_;
    const HANDLE out_;
    std::optional<Saved> raw_;
    std::optional<UINT> savedOutputCp_;
    Handle reader_; // the reading thread
    std::function<void(std::string)> input_;
    std::atomic<bool> stop_{false};
    bool outputGone_ = false;
    std::function<void(int)> request_; // under g_lock
};

} // namespace

std::unique_ptr<Console> Console::Open() {
    return std::make_unique<Win32Console>();
}

} // namespace lintrel::cli
