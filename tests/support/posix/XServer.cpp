// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/posix/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace lintrel::test {

namespace {

struct Descriptor {
    int Value = -1;
    ~Descriptor() {
        if (Value >= 0) {
            ::close(Value);
        }
    }
};

template <class T> using XData = std::unique_ptr<T, int (*)(void*)>;

// A window may go while it is looked at: that is no reason to end the test,
// as Xlib's own handler would.
int IgnoreErrors(::Display*, XErrorEvent*) {
    return 0;
}

// The number Xvfb writes once it takes connections, read as it comes; empty
// if it ends or says nothing in time.
std::string ReadNumber(int from) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{from, POLLIN, 0};
        char buffer[32];
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return "";
        }
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) {
            return "";
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

} // namespace

struct XServer::Connection {
    explicit Connection(::Display* handle) : Handle(handle), Before(XSetErrorHandler(IgnoreErrors)) {}
    ~Connection() {
        XSetErrorHandler(Before);
        XCloseDisplay(Handle);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ::Display* Handle;
    XErrorHandler Before;
};

XServer::XServer() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    Descriptor read{ends[0]};
    {
        Descriptor write{ends[1]};
        server_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd",
                                                                   std::to_string(write.Value), "-screen",
                                                                   "0", "1280x800x24", "-nolisten", "tcp"},
                                          std::map<std::string, std::string>{}, "", write.Value);
    }
    const std::string number = ReadNumber(read.Value);
    if (number.empty()) {
        return;
    }
    display_ = ":" + number;
    if (::Display* handle = XOpenDisplay(display_.c_str())) {
        connection_ = std::make_unique<Connection>(handle);
    }
}

XServer::~XServer() = default;

bool XServer::AskToClose(pid_t pid) {
    if (!connection_) {
        return false;
    }
    ::Display* x = connection_->Handle;
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) {
        return false;
    }
    const XData<Window> kids(children, XFree);
    // Without a window manager a program's windows are the root's children.
    for (unsigned i = 0; i < count; ++i) {
        const Window w = children[i];
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(x, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &raw) != Success ||
            raw == nullptr) {
            continue;
        }
        const XData<unsigned char> value(raw, XFree);
        XWindowAttributes attributes{};
        if (items != 1 || *reinterpret_cast<unsigned long*>(raw) != static_cast<unsigned long>(pid) ||
            XGetWindowAttributes(x, w, &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, w, False, NoEventMask, &event);
        XSync(x, False);
        return true;
    }
    return false;
}

} // namespace lintrel::test
