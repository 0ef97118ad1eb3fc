// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window while Auto Save has bytes the disk has not taken: the
// window stays open until they are written, saying how many are left, unless
// the user drops them and closes, or keeps the window.
#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>

class QPushButton;

namespace lintrel::terminal {

class TCloseWait : public QObject {
    Q_OBJECT
public:
    struct Unwritten {
        std::uint64_t Bytes = 0;
        QStringList Files; // empty: every file is complete
    };
    // `unwritten` reads what is left; `discard` drops it.
    TCloseWait(QWidget* window, std::function<Unwritten()> unwritten, std::function<void()> discard);

    // From the window's close event: whether it may close now. When it may
    // not, the wait begins, and the window is closed again once it may.
    bool MayClose();

    // A disk that completes the files within this never sees the box.
    static constexpr int kQuietMs = 500;
    static constexpr int kEveryMs = 100;

private:
    void Tick();
    void Close(bool discard);
    void StopWaiting();

    QWidget* window_;
    std::function<Unwritten()> unwritten_;
    std::function<void()> drop_;
    QTimer tick_;
    QElapsedTimer waited_;
    QPointer<QMessageBox> box_;
    QPushButton* discard_ = nullptr;
    QPushButton* keep_ = nullptr;
    bool mayClose_ = false;
};

} // namespace lintrel::terminal
