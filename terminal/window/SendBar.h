// SPDX-License-Identifier: GPL-3.0-or-later
// The row under the transmit box: how its text becomes bytes, what Send
// appends, Enter, keys straight to the device, Break, Send File and the
// saved commands; while a file goes out, its progress and Cancel instead.
#pragma once

#include "terminal/send/Transfer.h"
#include "terminal/send/TxText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>
#include <functional>

class QActionGroup;
class QMenu;

namespace lintrel::terminal {

class TSendBar : public QWidget {
    Q_OBJECT
public:
    explicit TSendBar(QWidget* parent);

    // Its height at `width`: the choices go on to more lines when the window is narrow.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The choices, read and set.
    TxForm Form() const;
    void SetForm(TxForm form);
    LineEnding Ending() const;
    void SetEnding(LineEnding ending);
    bool EnterSendsOn() const { return EnterSends->isChecked(); }
    bool KeysToDeviceOn() const { return KeysToDevice->isChecked(); }
    KeyOptions Keys() const;
    void SetKeys(const KeyOptions& options);
    bool LocalEchoOn() const;
    void SetLocalEcho(bool on);
    std::uint32_t BreakMs() const { return breakMs_; }
    void SetBreakMs(std::uint32_t ms);
    Pacing FilePacing() const { return pacing_; }
    void SetPacing(Pacing pacing);

    // While a file goes out: the progress row instead of the choices.
    void ShowTransfer(const QString& what);
    void ShowProgress(std::uint64_t done, std::uint64_t total, const QString& text);
    void EndTransfer();

    QComboBox* FormBox;
    QComboBox* EndingBox;
    QCheckBox* EnterSends;
    QToolButton* KeysToDevice;
    QToolButton* BreakButton;
    QToolButton* SendFileButton;
    QToolButton* CommandsButton;
    QProgressBar* Progress;
    QLabel* ProgressLabel;
    QPushButton* CancelButton;

    std::function<void()> OnBreak;
    // The file's way: 0 plain, 1 XMODEM, 2 XMODEM-1K, 3 YMODEM.
    std::function<void(int way)> OnSendFile;
    std::function<void()> OnCancel;
    std::function<void(bool on)> OnKeysToDevice;
    std::function<void(bool shown)> OnCommands;

    // The arrow menus, for the menu bar.
    QMenu* KeysMenu() const;
    QMenu* BreakMenu() const;
    QMenu* SendFileMenu() const;

private:
    void ChoosePacing();

    QStackedWidget* pages_;
    QLayout* choices_;
    QWidget* progressPage_;
    QActionGroup* enterKey_;
    QAction* backspaceDel_;
    QAction* localEcho_;
    QActionGroup* breakLengths_;
    QAction* pacingAction_;
    std::uint32_t breakMs_ = 250;
    Pacing pacing_;
};

} // namespace lintrel::terminal
