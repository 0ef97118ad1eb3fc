// SPDX-License-Identifier: GPL-3.0-or-later
// A window open on a pty at 9600 baud, and what reaches the pty's far end.
#pragma once

#include "../support/Pty.h"
#include "WindowRig.h"

#include <chrono>

namespace lintrel::test {

struct PtyWindow {
    explicit PtyWindow(QString settingsFile = {})
        : rig({}, serial::NativeDeviceLayer(), "/opt/lintrel", settingsFile) {
        f.ComPort->setEditText(QString::fromStdString(pty.Path()));
        f.BaudRate->setEditText("9600");
        rig.Click(f.OpenPort);
    }
    // Waits for exactly `bytes` to arrive, and nothing more for a moment.
    ::testing::AssertionResult Arrives(const std::string& bytes) {
        std::string got = Collect(bytes.size());
        QTest::qWait(50);
        got += pty.Receive(1 << 20, std::chrono::milliseconds(1));
        if (got != bytes) {
            return ::testing::AssertionFailure() << "got [" << got << "], not [" << bytes << "]";
        }
        return ::testing::AssertionSuccess();
    }
    // What reaches the far end, `count` bytes at least, while the window runs.
    std::string Collect(std::size_t count) {
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                while (got.size() < count) {
                    const std::string part = pty.Receive(count - got.size(), std::chrono::milliseconds(1));
                    if (part.empty()) {
                        break;
                    }
                    got += part;
                }
                return got.size() >= count;
            },
            kPatienceMs);
        return got;
    }
    void Type(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w, static_cast<Qt::Key>(key), modifiers);
    }

    Pty pty;
    WindowRig rig;
    TForm1& f = *rig.Form;
};

} // namespace lintrel::test
