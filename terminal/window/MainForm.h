// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's one window.
#pragma once

#include "serial/Comm.h"
#include "terminal/Terminal.h"
#include "terminal/autosave/AutoSaveControl.h"
#include "terminal/ports/PortList.h"
#include "terminal/send/Sender.h"
#include "terminal/session/Session.h"
#include "terminal/text/LocaleText.h"
#include "terminal/window/CloseWait.h"
#include "terminal/window/CommandsPanel.h"
#include "terminal/window/FindBar.h"
#include "terminal/window/KeptSettings.h"
#include "terminal/window/LineState.h"
#include "terminal/window/PlotWindow.h"
#include "terminal/window/QtMainLoop.h"
#include "terminal/window/RxMemo.h"
#include "terminal/window/SendBar.h"
#include "terminal/window/StatusBar.h"
#include "terminal/window/ViewBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace lintrel::terminal {

// A combo box that says when it is about to drop down.
class TDropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override;
};

// What the window takes from the system; tests replace any of it.
struct TForm1Services {
    std::shared_ptr<serial::DeviceLayer> Devices;
    std::shared_ptr<PortSource> Ports;
    std::function<LocaleSettings()> Locale;
    std::function<QDateTime()> Now;
    // The save dialog: the chosen file, or an empty text when cancelled.
    // `filter`: the filter first offered, then the one the user chose.
    std::function<QString(QWidget* parent, const QString& proposed, const QStringList& filters, int& filter)>
        AskSaveFileName;
    QString ProgramDirectory;
    QString DocumentsDirectory; // where logs are proposed when the program's folder is not the user's
    bool DocumentsNamedByDesktop = false; // the desktop names that folder: it is made if missing
    QString HomeDirectory;                // where logs are proposed when there is no documents folder
    // Opens the Auto Save file.
    std::function<std::unique_ptr<AppendFile>(const std::filesystem::path&, OpenMode, std::string& error,
                                              bool& exists)>
        OpenLogFile;
    // The file the window keeps its settings in between runs; nothing is kept without one.
    QString SettingsFile;
    // The file to send (an empty text when cancelled).
    std::function<QString(QWidget* parent, const QString& folder)> AskSendFileName;
    // The desktop's text against the designed text (8.25 points): fonts, places
    // and sizes grow by it; never below 1.
    double TextScale = 1.0;
    // Shows a file where the system's file manager shows it (its folder): false where none answered.
    std::function<bool(const QString& path)> ShowInFileManager;
    // The ports the window's other terminals hold, and this terminal's name when one is refused.
    std::shared_ptr<PortClaims> Claims;
    PortClaims::Holder Holder;
    // A command's bytes to the tab that has `port` open: false, with why, where none has.
    std::function<bool(const std::string& port, const std::string& bytes, QString& why)> SendToPort;

    static TForm1Services System();
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TForm1Services services = TForm1Services::System());
    ~TForm1() override;

    // Handlers.
    void FormCreate();
    void OpenPortClick();
    void TxButtonClick();
    void ClearLogClick();
    void ClearTxClick();
    // Starts saving the log in the background; the status says how far it got.
    void SaveLogClick();
    // Whether a Save Log is still being written.
    bool SavingLog() const { return terminal_->SavingLog(); }
    // Every byte received since the log was last cleared.
    const RawCapture& Raw() const { return terminal_->Log().Raw(); }
    void ComPortDropDown();
    void AutoSaveClick(bool checked);
    // The baud box's text, applied to the open port (Enter, or an item picked).
    void BaudRateApply();
    void BreakClick();
    // 0: the file as it is; 1: XMODEM; 2: XMODEM-1K; 3: YMODEM.
    void SendFileClick(int way);
    void KeysToDeviceClick(bool on);
    // Opens the plot beside the window (or brings it forward).
    void PlotClick();
    // Save Log without asking: the log as text under the name Save Log proposes.
    void SaveLogNowClick();
    // The clipboard's text to the device, as keys typed.
    void PasteToDeviceClick();

    // A tab of a window of terminals: the window shows the menus, keeps the
    // settings and closes; this terminal asks it through the hooks below.
    void Embed();
    // What is kept of this terminal between runs, and putting it back.
    KeptSettings Kept() const;
    void Restore(const KeptSettings& kept);
    // Whether the terminal may go now: the Auto Save files get what the log
    // holds; when the disk has not taken it yet, the wait begins, and
    // OnMayClose says when it may (a tab's terminal) or the window closes again.
    bool MayClose();
    std::function<void()> OnMayClose;
    // What would be lost by closing now (a file being sent, Auto Save writing), in words; empty when nothing.
    QString WorkUnderWay() const;
    // A word from the window, in the status bar.
    void ShowNote(const QString& text) { SetStatus(text, StatusKind::Warning); }
    // Bytes came or went: the status bar's counts follow them until they stand still.
    void CountsMoved();
    // The port's short name: the device's own, without its folder ("ttyUSB0").
    QString PortName() const;
    // The port and its state, for a tab: "ttyUSB0 (open)".
    QString Title() const;
    std::function<void()> OnTitleChanged;
    // Called once at the next bytes shown in the log, after WatchData(true).
    void WatchData(bool on) { watchData_ = on; }
    std::function<void()> OnData;
    // The window's plot, of every terminal, in place of this terminal's own: shown, and fed.
    std::function<void()> OnPlot;
    std::function<void(std::string_view bytes, double seconds)> OnPlotBytes;

    // What a plot is made with, and the folder its files are proposed in.
    static PlotServices NewPlotServices(const TForm1Services& services, const QString& folder);
    QString PlotFolder() const;

    // The window's size at its first start: `designed`, fitted to a screen of `screen`'s free room.
    static QSize FirstSize(QSize designed, QSize screen);

    // Ticks Auto Save into this file, appended to if it exists (the --log option).
    bool AutoSaveInto(const QString& path);
    // The Auto Save file being written, or an empty text.
    QString AutoSavePath() const;
    // Whether the port was lost and is being waited for.
    bool WaitingForPort() const { return terminal_->Connection().State() == SessionState::Waiting; }

    // Controls, in tab order.
    TRxMemo* RxMemo;
    QPlainTextEdit* TxMemo;
    QPushButton* OpenPort;
    TDropDownComboBox* ComPort;
    QComboBox* BaudRate;
    QCheckBox* RxClock;
    QCheckBox* ShowRxHex;
    QCheckBox* HexToASCII;
    QCheckBox* AutoSave;
    QPushButton* SaveLog;
    QPushButton* ClearLog;
    QPushButton* TxButton;
    QPushButton* ClearTx;
    // Under the transmit box: its form, the ending, Enter, keys, Break, files, commands.
    TSendBar* SendBar;
    // Under the send row: how received bytes are shown, and Find.
    TViewBar* ViewBar;
    // Over the receive log, when open (Ctrl+F).
    TFindBar* FindBar;
    // Beside the window, when shown.
    TCommandsPanel* CommandsPanel;
    // The numbers in received lines, drawn; made when first opened.
    TPlotWindow* Plot() const { return plot_.get(); }
    // Across the bottom: what happened to the port (opened, lost, waited for,
    // reconnected, refused) and to Auto Save, whole; the port, its line and counts.
    TStatusBar* PortStatus;
    // Over the designed controls: every command, reachable from the keyboard.
    QMenuBar* MenuBar = nullptr;
    // The modem lines, DTR and RTS, and the line errors.
    TLineState* LineState;

    bool PortIsOpen = false;
    serial::TComm& Comm1() { return terminal_->Connection().Comm(); }
    // The terminal the window shows: the port, the log and what goes out.
    Terminal& Core() { return *terminal_; }
    Session& Connection() { return terminal_->Connection(); }
    Sender& Transmitter() { return terminal_->Transmitter(); }
    void SetCommandsShown(bool shown);
    // What Save Log's dialog offers, in order.
    // The text as shown comes last: after "Log with times" where that is offered.
    enum SaveChoice { SaveText = 0, SaveRaw = 1, SaveWithTimes = 2 };
    // Auto Save writes the received bytes as they came instead of the log.
    void SetAutoSaveRaw(bool raw);
    bool AutoSaveRaw() const { return autoSaveRaw_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
    struct Anchored {
        QWidget* Widget;
        QRect Design;
        int Anchors;
    };
    template <class W> W* Place(W* widget, int left, int top, int width, int height, int anchors);
    // A designed length at the desktop's text size.
    int Scaled(int pixels) const;
    // A designed font (its height in pixels at 96 dots per inch), in points at the desktop's text size.
    QFont DesignFont(const QString& family, int pixels, bool bold = false) const;
    // The rows and the designed controls placed in the window as it is now.
    void Relayout();
    // The smallest size at which every row keeps its texts and no control runs into another.
    void UpdateMinimumSize();
    void ShowPortInStatus();
    int MenuHeight() const;
    void TitleChanged() {
        if (OnTitleChanged) {
            OnTitleChanged();
        }
    }
    // Whether a save is under way (and so the next is refused, which the status says).
    bool RefusedWhileSaving();
    // Starts writing the log to `path`, as `kind`.
    void StartSave(Terminal::SaveKind kind, const QString& path);
    void NameControls();
    void FillPorts(bool setText);
    void UpdatePortTip();
    using Status = StatusKind;
    // Who said it: a message stays until something newer replaces it, or its
    // own source takes it back.
    enum class Source { Port, AutoSave, SaveLog };
    void SetStatus(const QString& text, Status kind, Source source = Source::Port);
    void ClearStatus(Source source);
    void SetOutputLine(bool dtr, bool raised);
    // A baud text that is no line: said in the status bar, and raised for the error box.
    [[noreturn]] void BadLine(const std::string& wrong, const std::string& after);
    QString ProposedAutoSavePath();
    // Where a log is proposed to go when no log was saved yet.
    QString ProposedFolder() const;
    // The date text, then the time text, each read from the clock.
    void ReadClock(std::string& date, std::string& time);
    // The check boxes' switches, to the terminal.
    void ApplySwitches();
    // Bytes typed or sent from a command: false when the port did not take them.
    bool SendTyped(const std::string& bytes);
    // Why bytes were not sent: `closed`, unless a file is going out.
    QString NotSentWhy(const char* closed) const;
    // The transmit box's text in its form, with the ending: whether it went.
    bool SendBox();
    void SetTxText(const std::string& bytes);
    void TransferProgress(bool now);
    void RestoreKept();
    void Keep();
    // Auto Save's problems go to standard error: the window is going.
    void StatusToStderr();

    TForm1Services services_;
    QtMainLoop loop_;
    std::unique_ptr<Terminal> terminal_;
    std::vector<Anchored> anchored_;

    // Lost ports are tried again on this beat until they open or the user gives up.
    QTimer reconnect_;

    AutoSaveControl& ChosenAutoSave() const {
        return autoSaveRaw_ ? terminal_->RawAutoSave() : terminal_->TextAutoSave();
    }
    // The transmit box's text as bytes: 8-bit, or UTF-8 when received text is read so.
    std::string TxBytes(QStringView raw) const;

    bool autoSaveRaw_ = false;
    QAction* autoSaveTextAction_ = nullptr;
    QAction* autoSaveRawAction_ = nullptr;
    TCloseWait* closeWait_ = nullptr;
    std::unique_ptr<TPlotWindow> plot_;
    PlotSettings keptPlot_; // what the plot had in the last run, until it is made
    QTimer transferWake_;
    QTimer work_; // the terminal's long work, a step between events
    QElapsedTimer transferClock_;
    qint64 progressShown_ = 0; // when the progress row last changed
    bool commandsShown_ = false;
    bool baudApplyDue_ = false;
    QString lastSendFolder_;
    QString lastSaveFolder_; // of the last log saved, by hand or automatically
    QString savePath_;       // of Save Log under way
    QTimer counts_;          // the status bar's byte counts, a few times a second
    int minimumFor_ = -1;    // the client width the minimum height was measured at
    QSize undersized_;       // a size below the minimum, asked once to grow from
    std::unique_ptr<KeptFile> keptFile_;
    Source statusSource_ = Source::Port;
    bool watchData_ = false;
    std::pair<std::uint64_t, std::uint64_t> countsShown_{~0ULL, ~0ULL};
    bool embedded_ = false;
};

} // namespace lintrel::terminal
