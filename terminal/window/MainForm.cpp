// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/MainForm.h"

#include "serial/net/NetDevice.h"
#include "terminal/log/LogFile.h"
#include "terminal/log/Render.h"
#include "terminal/session/LineSettings.h"
#include "terminal/text/Conversions.h"
#include "terminal/text/Reason.h"
#include "terminal/window/Application.h"
#include "terminal/window/ByteText.h"
#include "terminal/window/KeptSettings.h"
#include "terminal/window/KeyMapping.h"
#include "terminal/window/MainMenu.h"
#include "terminal/window/PlotPlace.h"
#include "terminal/window/SystemLocale.h"
#include "terminal/window/UserFolders.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTextCursor>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace lintrel::terminal {

namespace {
constexpr int kDesignWidth = 635;
constexpr int kDesignHeight = 445;
// Smaller, and the controls that keep to the bottom edge would run into those
// that keep to the top.
constexpr int kMinimumWidth = 330;
constexpr int kMinimumHeight = 440;
// The designed form's text, in points: "MS Sans Serif" 11 pixels high at 96 dots per inch.
constexpr double kDesignPoints = 8.25;
// The progress row changes at most this often: a fast file would otherwise redraw it per block.
constexpr qint64 kProgressEveryMs = 100;

// How much larger than the designed text the desktop's is: 1 where it is the same or smaller.
double DesktopTextScale() {
    const double points = QGuiApplication::font().pointSizeF();
    return points > 0 ? std::clamp(points / kDesignPoints, 1.0, 3.0) : 1.0;
}

// Shows the file's folder in the file manager.
bool ShowFolderOf(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// The local date and time. Read with localtime_r, which keeps the zone it has
// loaded, rather than through a call that checks the zone file every time:
// with the clock switch on, the clock is read twice for every chunk.
QDateTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    // Milliseconds since the epoch, of which the remainder is the part within the second: 1234567
    // gives 567. The broken-down time above holds whole seconds.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms)));
}

// The filter index goes in as the one to preselect and comes out as the one chosen. On cancel the
// result is an empty string and the index is left as it was.
QString DefaultSaveDialog(QWidget* parent, const QString& proposed, const QStringList& filters, int& filter) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.value(filter));
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    // indexOf gives -1 for a filter that is not in the list; the first filter is taken then.
    filter = std::max<int>(0, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())));
    return dialog.selectedFiles().first();
}

QString DefaultSendDialog(QWidget* parent, const QString& folder) {
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Send File"), folder);
}

// An INI file where the platform keeps a user's settings: readable, and damage shows. Named
// without opening it, so that its size can be looked at before it is read.
QString UserSettingsFile() {
#ifdef _WIN32
    const QString folder = qEnvironmentVariable("APPDATA");
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    // With no folder to build on, the path is empty, and RestoreKept and Keep then do nothing.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Lintrel/lintrel.ini");
}
} // namespace

// The callback runs before the list opens, so the ports it fills in are the ones the user sees.
void TDropDownComboBox::showPopup() {
    if (OnDropDown) {
        OnDropDown();
    }
    QComboBox::showPopup();
}

TForm1Services TForm1Services::System() {
    TForm1Services s;
    s.Devices = serial::NativeDeviceLayer();
    s.Ports = SystemPortSource();
    s.Locale = SystemLocaleSettings;
    s.Now = LocalNow;
    s.AskSaveFileName = DefaultSaveDialog;
    s.ProgramDirectory = QCoreApplication::applicationDirPath();
    s.DocumentsDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    s.DocumentsNamedByDesktop =
        DesktopNamesDocuments(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/user-dirs.dirs"));
    s.HomeDirectory = QDir::homePath();
    s.OpenLogFile = OpenAppendFile;
    s.SettingsFile = UserSettingsFile();
    s.AskSendFileName = DefaultSendDialog;
    s.TextScale = DesktopTextScale();
    s.ShowInFileManager = ShowFolderOf;
    return s;
}

template <class W> W* TForm1::Place(W* widget, int left, int top, int width, int height, int anchors) {
    const QRect design(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
    widget->setGeometry(design);
    anchored_.push_back({widget, design, anchors});
    return widget;
}

int TForm1::Scaled(int pixels) const {
    return static_cast<int>(std::lround(pixels * services_.TextScale));
}

QFont TForm1::DesignFont(const QString& family, int pixels, bool bold) const {
    QFont font(family);
    font.setPointSizeF(pixels * 72.0 / 96.0 * services_.TextScale);
    font.setBold(bold);
    return font;
}

TForm1::TForm1(TForm1Services services) : services_(std::move(services)), loop_(this) {
    // The designed fonts, or their metric-compatible stand-ins where they are missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Carlito"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));
    QFont::insertSubstitution(QStringLiteral("Cambria"), QStringLiteral("Caladea"));
    services_.TextScale = std::max(1.0, services_.TextScale);
    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/lintrel-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);

    RxMemo = Place(new TRxMemo(this), 9, 8, 518, 321, akLeft | akTop | akRight | akBottom);
    RxMemo->setFont(DesignFont(QStringLiteral("Calibri"), 14));

    TxMemo = Place(new QPlainTextEdit(this), 9, 336, 518, 102, akLeft | akRight | akBottom);
    TxMemo->setFont(DesignFont(QStringLiteral("Cambria"), 14));
    TxMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TxMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TxMemo->setTabChangesFocus(true); // Tab follows the tab order, as in every other control

    OpenPort = Place(new QPushButton(QStringLiteral("Open"), this), 537, 76, 88, 29, akTop | akRight);
    OpenPort->setFont(DesignFont(font().family(), 16, true));
    OpenPort->setStyleSheet(QStringLiteral("color: black"));

    ComPort = Place(new TDropDownComboBox(this), 537, 8, 89, 24, akTop | akRight);
    ComPort->setEditable(true);
    ComPort->setCompleter(nullptr);
    ComPort->setInsertPolicy(QComboBox::NoInsert);
    ComPort->setFont(DesignFont(font().family(), 13, true));
    ComPort->setEditText(QStringLiteral("COM1"));
    connect(ComPort, &QComboBox::editTextChanged, this, [this] {
        UpdatePortTip();
        TitleChanged();
    });

    BaudRate = Place(new QComboBox(this), 537, 40, 89, 24, akTop | akRight);
    BaudRate->setEditable(true);
    BaudRate->setInsertPolicy(QComboBox::NoInsert);
    auto* completer = new QCompleter(BaudRate->model(), BaudRate);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    BaudRate->setCompleter(completer);
    BaudRate->setFont(DesignFont(font().family(), 13, true));
    BaudRate->addItems({"2400", "4800", "9600", "19200", "38400", "57600", "115200"});
    BaudRate->setEditText(QStringLiteral("9600"));
    const std::string notes = LineNotes();
    BaudRate->setToolTip(QString::fromUtf8(kLineSettingsHelp) +
                         (notes.empty() ? QString() : QStringLiteral("\n") + QString::fromStdString(notes)));

    RxClock = Place(new QCheckBox(QStringLiteral("Show Rx Clock"), this), 537, 116, 97, 17, akTop | akRight);
    ShowRxHex = Place(new QCheckBox(QStringLiteral("Show Rx Hex"), this), 537, 140, 97, 17, akTop | akRight);
    HexToASCII =
        Place(new QCheckBox(QStringLiteral("Hex To ASCII"), this), 537, 164, 97, 17, akTop | akRight);
    AutoSave = Place(new QCheckBox(QStringLiteral("Auto Save"), this), 537, 220, 97, 17, akTop | akRight);

    SaveLog = Place(new QPushButton(QStringLiteral("Save Log"), this), 537, 188, 88, 25, akTop | akRight);
    SaveLog->setFont(DesignFont(font().family(), 13, true));
    ClearLog = Place(new QPushButton(QStringLiteral("Clear Log"), this), 537, 244, 88, 25, akTop | akRight);
    ClearLog->setFont(DesignFont(font().family(), 13, true));
    TxButton = Place(new QPushButton(QStringLiteral("Tx"), this), 545, 363, 75, 25, akRight | akBottom);
    TxButton->setFont(DesignFont(font().family(), 16, true));
    ClearTx = Place(new QPushButton(QStringLiteral("Clear Tx"), this), 545, 403, 75, 25, akRight | akBottom);
    ClearTx->setFont(DesignFont(font().family(), 13, true));

    // Under the buttons: the line's state.
    LineState = Place(new TLineState(this), 537, 276, 90, 70, akTop | akRight);
    LineState->OnDtr = [this](bool raised) { SetOutputLine(true, raised); };
    LineState->OnRts = [this](bool raised) { SetOutputLine(false, raised); };

    // Outside the designed client area: the send row under it, the view row
    // and the status bar under that, the commands beside it.
    SendBar = new TSendBar(this);
    ViewBar = new TViewBar(this);
    PortStatus = new TStatusBar(this);
    PortStatus->OnResized = [this] {
        if (MenuBar) {
            UpdateMinimumSize(); // a message of more lines: the window grows for it
            Relayout();
        }
    };
    PortStatus->OnShowFile = [this](const QString& path) {
        if (!services_.ShowInFileManager || !services_.ShowInFileManager(path)) {
            // Nothing to show it with: where it is, said in words.
            SetStatus(QStringLiteral("No file manager to show it: Auto Save writes ") +
                          QDir::toNativeSeparators(path),
                      Status::Warning, Source::AutoSave);
        }
    };
    FindBar = new TFindBar(RxMemo);
    CommandsPanel = new TCommandsPanel(this);
    CommandsPanel->hide();

    // The focus follows the screen: top to bottom, left to right.
    QWidget* order[] = {RxMemo,
                        ComPort,
                        BaudRate,
                        OpenPort,
                        RxClock,
                        ShowRxHex,
                        HexToASCII,
                        SaveLog,
                        AutoSave,
                        ClearLog,
                        LineState->Dtr,
                        LineState->Rts,
                        TxMemo,
                        TxButton,
                        ClearTx,
                        SendBar->FormBox,
                        SendBar->EndingBox,
                        SendBar->EnterSends,
                        SendBar->KeysToDevice,
                        SendBar->BreakButton,
                        SendBar->SendFileButton,
                        SendBar->CommandsButton,
                        SendBar->CancelButton,
                        ViewBar->Ansi,
                        ViewBar->Utf8,
                        ViewBar->Controls,
                        ViewBar->LineTimes,
                        ViewBar->PlotButton,
                        ViewBar->FindButton,
                        PortStatus->AutoSaveButton};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    connect(OpenPort, &QPushButton::clicked, this, [this] { RunHandler([this] { OpenPortClick(); }); });
    connect(TxButton, &QPushButton::clicked, this, [this] { RunHandler([this] { TxButtonClick(); }); });
    connect(ClearLog, &QPushButton::clicked, this, [this] { RunHandler([this] { ClearLogClick(); }); });
    connect(ClearTx, &QPushButton::clicked, this, [this] { RunHandler([this] { ClearTxClick(); }); });
    connect(SaveLog, &QPushButton::clicked, this, [this] { RunHandler([this] { SaveLogClick(); }); });
    connect(AutoSave, &QCheckBox::toggled, this,
            [this](bool on) { RunHandler([this, on] { AutoSaveClick(on); }); });
    // The terminal: the port's session, the log, what goes out. Its timers and clocks are the window's.
    TerminalServices core;
    core.Devices = services_.Devices;
    core.Connection.Ports = services_.Ports;
    core.Connection.TimeText = [this] {
        std::string date, time;
        ReadClock(date, time);
        return time;
    };
    core.Connection.AccessHint = AccessHint;
    core.Connection.IsPseudoTerminal = IsPseudoTerminal;
    core.Connection.PtyLinkIdentity = PtyLinkIdentity;
    core.Connection.Claims = services_.Claims;
    core.Connection.Holder = services_.Holder;
    core.Connection.RetryTimer = [this](bool run) {
        // Called at every change of the session's state: the tab's title follows.
        QMetaObject::invokeMethod(
            this, [this] { TitleChanged(); }, Qt::QueuedConnection);
        if (run && !reconnect_.isActive()) {
            reconnect_.start();
        } else if (!run) {
            reconnect_.stop();
        }
    };
    core.OpenLogFile = services_.OpenLogFile;
    core.Post = [this](std::function<void()> later) {
        QMetaObject::invokeMethod(this, std::move(later), Qt::QueuedConnection);
    };
    transferWake_.setSingleShot(true);
    core.SenderTimer = [this](std::uint32_t ms) {
        if (ms == 0) {
            transferWake_.stop();
        } else {
            transferWake_.start(static_cast<int>(ms));
        }
    };
    core.WorkDue = [this] {
        if (!work_.isActive()) {
            work_.start();
        }
    };
    core.ClockHeader = [this] {
        std::string date, time;
        ReadClock(date, time);
        return ClockHeader(TextToBytes(QString::fromStdString(date)),
                           TextToBytes(QString::fromStdString(time)));
    };
    core.Now = [this] {
        return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(services_.Now().toMSecsSinceEpoch()));
    };
    core.MsOfDay = LocalMsOfDay;
    terminal_ = std::make_unique<Terminal>(loop_, std::move(core));
    work_.setInterval(0);
    connect(&work_, &QTimer::timeout, this, [this] {
        // A slice of work at a time: the window answers between them.
        RunHandler([this] {
            if (!terminal_->Work(std::chrono::milliseconds(8))) {
                work_.stop();
            }
        });
    });
    terminal_->OnSaveProgress = [this](int percent) {
        SetStatus(QStringLiteral("Saving the log: %1 %").arg(percent), Status::Info, Source::SaveLog);
    };
    terminal_->OnSaveEnded = [this](const std::string& error) {
        if (error.empty()) {
            lastSaveFolder_ = QFileInfo(savePath_).absolutePath();
            SetStatus(QStringLiteral("Log saved to ") + QDir::toNativeSeparators(savePath_), Status::Info,
                      Source::SaveLog);
            return;
        }
        SetStatus(QString::fromStdString(error), Status::Problem, Source::SaveLog);
        throw std::runtime_error(error); // shown in the error box, as a handler's errors are
    };
    RxMemo->Bind(terminal_->Log(), [this](std::uint64_t pos, std::uint64_t length, const std::string& text) {
        terminal_->EditLog(pos, length, text);
    });
    terminal_->OnLogChanged = [this](const LogChange& change) {
        RxMemo->LogChanged(change);
        switch (change.What) {
        case LogChange::Kind::Appended:
            FindBar->Grew();
            CountsMoved();
            if (watchData_) {
                watchData_ = false;
                if (OnData) {
                    OnData();
                }
            }
            break;
        case LogChange::Kind::Edited:
            FindBar->Edited(change.Pos);
            break;
        case LogChange::Kind::Cleared:
            FindBar->Cleared();
            break;
        case LogChange::Kind::Restyled:
            FindBar->ViewChanged(); // what is shown, and so what is found, changed
            break;
        }
    };
    terminal_->OnPlotBytes = [this](std::string_view bytes, double seconds) {
        // Closed, the plot only notes whether the bytes it missed end a line.
        if (OnPlotBytes) {
            OnPlotBytes(bytes, seconds);
        } else if (plot_) {
            plot_->Received(bytes, seconds);
        }
    };
    // Two savers, one per kind of file: the log as the window renders it, or
    // the bytes as they came; the box starts the chosen one.
    const auto saver = [this](AutoSaveControl& control, const QString& what) {
        control.OnStatus = [this](const std::string& text, StatusKind kind) {
            SetStatus(QString::fromStdString(text), kind, Source::AutoSave);
        };
        control.OnRunning = [this, what](bool running, const std::string& path) {
            const QSignalBlocker quiet(AutoSave);
            AutoSave->setChecked(running);
            const QString absolute = QString::fromStdString(path);
            AutoSave->setToolTip(running ? what + absolute
                                         : QStringLiteral("Right-click: what Auto Save saves"));
            if (running) {
                lastSaveFolder_ = QFileInfo(absolute).absolutePath();
            }
            PortStatus->SetAutoSaveFile(running ? absolute : QString());
        };
    };
    saver(terminal_->TextAutoSave(), QStringLiteral("Saving the log to "));
    saver(terminal_->RawAutoSave(), QStringLiteral("Saving the received bytes to "));
    AutoSave->setToolTip(QStringLiteral("Right-click: what Auto Save saves"));
    AutoSave->setContextMenuPolicy(Qt::ActionsContextMenu);
    autoSaveTextAction_ = new QAction(QStringLiteral("Save the log as shown in text"), AutoSave);
    autoSaveRawAction_ = new QAction(QStringLiteral("Save raw bytes, exactly as received"), AutoSave);
    auto* autoSaveKinds = new QActionGroup(AutoSave);
    for (QAction* a : {autoSaveTextAction_, autoSaveRawAction_}) {
        a->setCheckable(true);
        autoSaveKinds->addAction(a);
        AutoSave->addAction(a);
    }
    autoSaveTextAction_->setChecked(true);
    connect(autoSaveRawAction_, &QAction::toggled, this, [this](bool raw) { SetAutoSaveRaw(raw); });
    closeWait_ = new TCloseWait(
        this,
        [this] {
            TCloseWait::Unwritten left;
            for (const AutoSaveControl* control : {&terminal_->TextAutoSave(), &terminal_->RawAutoSave()}) {
                left.Bytes += control->CompletingBytes();
                for (const std::string& name : control->CompletingFiles()) {
                    left.Files << QString::fromStdString(name);
                }
            }
            return left;
        },
        [this] {
            StatusToStderr();
            terminal_->TextAutoSave().Discard();
            terminal_->RawAutoSave().Discard();
        });
    ViewBar->OnFind = [this] { FindBar->Open(); };
    ViewBar->OnPlot = [this] { PlotClick(); };
    ViewBar->OnLineTimes = [this](bool on) {
        RxMemo->ShowLineTimes(on, services_.Locale());
        ApplySwitches();
    };
    ViewBar->OnChanged = [this] { RunHandler([this] { terminal_->SetViewOptions(ViewBar->Options()); }); };
    for (QCheckBox* box : {RxClock, ShowRxHex, HexToASCII}) {
        connect(box, &QCheckBox::toggled, this, [this] { ApplySwitches(); });
    }
    // Ctrl+Shift+F too: with keys going to the device, Ctrl+F in the log is its 06.
    // F3 is also command 3's: it is bound once, below, and finds while the bar is open.
    for (const auto& [keys, what] : {std::pair{QKeySequence(QKeySequence::Find), 0},
                                     {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), 0},
                                     {QKeySequence(Qt::SHIFT | Qt::Key_F3), 1}}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut); // the terminal in use, of several in a window
        connect(shortcut, &QShortcut::activated, this,
                [this, what = what] { what == 0 ? FindBar->Open() : FindBar->Previous(); });
    }
    reconnect_.setInterval(static_cast<int>(Session::kRetryMs));
    connect(&reconnect_, &QTimer::timeout, this, [this] { terminal_->Connection().RetryTick(); });
    ComPort->OnDropDown = [this] { RunHandler([this] { ComPortDropDown(); }); };

    Session& session = terminal_->Connection();
    session.OnStatus = [this](const std::string& text, StatusKind kind) {
        // The port's good news ("Open:", "Connected to") never hides what went
        // wrong elsewhere: the bar's right side shows the port open anyway.
        if (kind == Status::Info && statusSource_ != Source::Port && PortStatus->Kind() == Status::Problem &&
            !PortStatus->Message().isEmpty()) {
            return;
        }
        SetStatus(QString::fromStdString(text), kind);
    };
    session.OnStatusCleared = [this] { ClearStatus(Source::Port); };
    session.OnStatusAmended = [this](const std::string& was, const std::string& now) {
        if (statusSource_ == Source::Port && PortStatus->Message() == QString::fromStdString(was)) {
            SetStatus(QString::fromStdString(now), Status::Info); // never over something newer
        }
    };
    session.OnActive = [this](bool active) {
        PortIsOpen = active;
        OpenPort->setText(active ? QStringLiteral("Close") : QStringLiteral("Open"));
        TitleChanged();
        ShowPortInStatus();
        if (active) {
            counts_.start();
        } else {
            counts_.stop();
        }
    };
    counts_.setInterval(250);
    connect(&counts_, &QTimer::timeout, this, [this] {
        // An idle port costs no wake-ups: the beat stops once the counts stand still.
        const std::pair now{terminal_->ReceivedCount(), terminal_->SentCount()};
        if (now == countsShown_) {
            counts_.stop();
            return;
        }
        countsShown_ = now;
        ShowPortInStatus();
    });
    session.OnInputs = [this](std::optional<std::uint32_t> lines) { LineState->SetInputs(lines); };
    session.OnOutputs = [this](std::optional<bool> dtr, std::optional<bool> rts, bool handshake) {
        LineState->SetOutputs(dtr, rts, handshake);
    };
    session.OnErrors = [this](const ErrorCounts& counts) { LineState->SetCounts(counts.Counted); };
    terminal_->OnStopped = [this] { CommandsPanel->StopAll(); };
    connect(&transferWake_, &QTimer::timeout, this,
            [this] { RunHandler([this] { terminal_->Transmitter().Tick(); }); });
    terminal_->Transmitter().OnProgress = [this] { TransferProgress(false); };
    terminal_->Transmitter().OnFinished = [this](const TransferEnd& end) {
        SendBar->EndTransfer();
        CommandsPanel->SetPaused(false);
        SetStatus(QString::fromStdString(end.Message), end.Ok ? Status::Info : Status::Problem);
    };
    TxMemo->installEventFilter(this);
    // Enter reaches the box more than once, and picking an item says so too:
    // one application for all that one key or click set off.
    const auto applyBaud = [this] {
        if (!baudApplyDue_) {
            baudApplyDue_ = true;
            QTimer::singleShot(0, this, [this] {
                baudApplyDue_ = false;
                RunHandler([this] { BaudRateApply(); });
            });
        }
    };
    connect(BaudRate, &QComboBox::activated, this, applyBaud);
    connect(BaudRate->lineEdit(), &QLineEdit::returnPressed, this, applyBaud);
    SendBar->OnBreak = [this] { RunHandler([this] { BreakClick(); }); };
    SendBar->OnSendFile = [this](int way) { RunHandler([this, way] { SendFileClick(way); }); };
    SendBar->OnCancel = [this] { terminal_->Transmitter().Cancel(); };
    SendBar->OnKeysToDevice = [this](bool on) { KeysToDeviceClick(on); };
    SendBar->OnCommands = [this](bool shown) { SetCommandsShown(shown); };
    CommandsPanel->OnSend = [this](const SavedCommand& command) {
        const auto bytes = CommandBytes(command);
        if (const auto* wrong = std::get_if<TxError>(&bytes)) {
            SetStatus(BytesToText(command.Label) + ": " + QString::fromStdString(DescribeTxError(*wrong)),
                      Status::Problem);
            return false;
        }
        // A command for another tab's port goes there; this tab's own, or none named, goes here.
        if (!command.Port.empty() && services_.SendToPort &&
            !NamesPort(command.Port, terminal_->Connection().Active()
                                         ? terminal_->Connection().Comm().CommName()
                                         : QFile::encodeName(ComPort->currentText()).toStdString())) {
            QString why;
            if (!services_.SendToPort(command.Port, std::get<std::string>(bytes), why)) {
                SetStatus(BytesToText(command.Label) + ": " + why, Status::Problem);
                return false;
            }
            return true;
        }
        if (!SendTyped(std::get<std::string>(bytes))) {
            SetStatus(NotSentWhy("Open the port to send commands"), Status::Problem);
            return false;
        }
        return true;
    };
    CommandsPanel->OnProblem = [this](const QString& text) { SetStatus(text, Status::Problem); };
    for (int i = 0; i < 12; ++i) {
        auto* key = new QShortcut(QKeySequence(static_cast<int>(Qt::Key_F1) + i), this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, [this, i] {
            if (i == 2 && FindBar->isVisible()) {
                FindBar->Next();
            } else {
                CommandsPanel->Trigger(static_cast<std::size_t>(i));
            }
        });
    }
    for (const auto key : {Qt::Key_Pause, Qt::Key_Cancel}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { RunHandler([this] { BreakClick(); }); });
    }
    MenuBar = BuildMainMenu(*this);
    NameControls();
    ensurePolished(); // the rows measured as they will be shown, in their style's sizes
    UpdateMinimumSize();
    // The first size: the designed one at the desktop's text size, larger on a
    // large screen, never larger than the screen.
    const int designWidth = Scaled(kDesignWidth);
    const QSize designed(designWidth,
                         MenuHeight() + Scaled(kDesignHeight) + SendBar->heightForWidth(designWidth) +
                             ViewBar->heightForWidth(designWidth) + PortStatus->heightForWidth(designWidth));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        resize(FirstSize(designed, room.size()).expandedTo(minimumSize()));
        move(room.center() - rect().center());
    } else {
        resize(designed);
    }
    ShowPortInStatus();
    FormCreate();
    RestoreKept();
}

QSize TForm1::FirstSize(QSize designed, QSize screen) {
    // A screen of full HD or more gets a window of about half its width and
    // two thirds of its height; the frame and the title bar stay on it too.
    QSize size = designed;
    if (screen.width() >= 1600) {
        size = size.expandedTo(QSize(screen.width() / 2, screen.height() * 2 / 3));
    }
    return size.boundedTo(screen - QSize(16, 48));
}

void TForm1::NameControls() {
    // What each control does, for the mouse (tooltips) and for screen readers (names).
    const struct {
        QWidget* Widget;
        const char* Name;
        const char* Tip;
    } named[] = {
        {RxMemo, "Receive log", "What the device sent, as the switches show it; type, select and copy here"},
        {TxMemo, "Transmit text", "The text Tx sends, in the form chosen below"},
        {OpenPort, "Open", "Open the port with the baud rate and line above (Close closes it)"},
        {ComPort, "Port", nullptr},
        {BaudRate, "Baud rate and line", nullptr},
        {RxClock, "Show Rx Clock", "A line with the date and time before each chunk received"},
        {ShowRxHex, "Show Rx Hex", "A line with each chunk's bytes in hex after it"},
        {HexToASCII, "Hex To ASCII",
         "Bytes that do not print (below 32, above 128) shown as their two hex digits"},
        {AutoSave, "Auto Save", nullptr},
        {SaveLog, "Save Log",
         "Save the receive log to a file: as text, or the raw bytes (Ctrl+S saves at once)"},
        {ClearLog, "Clear Log", "Empty the receive log (Auto Save files keep what they have)"},
        {TxButton, "Tx", "Send the transmit box's text (Ctrl+Enter)"},
        {ClearTx, "Clear Tx", "Empty the transmit box"},
        {SendBar->FormBox, "Text form", nullptr},
        {SendBar->EndingBox, "Line ending", nullptr},
        {SendBar->EnterSends, "Enter sends", nullptr},
        {SendBar->KeysToDevice, "Keys to device", nullptr},
        {SendBar->BreakButton, "Break", nullptr},
        {SendBar->SendFileButton, "Send File", nullptr},
        {SendBar->CommandsButton, "Commands", nullptr},
        {SendBar->CancelButton, "Cancel sending", nullptr},
        {ViewBar->Ansi, "ANSI", nullptr},
        {ViewBar->Utf8, "UTF-8", nullptr},
        {ViewBar->Controls, "Control bytes", nullptr},
        {ViewBar->LineTimes, "Time every line", nullptr},
        {ViewBar->PlotButton, "Plot", nullptr},
        {ViewBar->FindButton, "Find", nullptr},
    };
    for (const auto& n : named) {
        n.Widget->setAccessibleName(QString::fromUtf8(n.Name));
        if (n.Tip) {
            n.Widget->setToolTip(QString::fromUtf8(n.Tip));
        }
    }
    for (QToolButton* b : {SendBar->KeysToDevice, SendBar->BreakButton, SendBar->SendFileButton}) {
        b->setToolTip(b->toolTip() + QStringLiteral("\nAlt+Down or the Menu key opens its menu"));
    }
}

void TForm1::ShowPortInStatus() {
    Session& session = terminal_->Connection();
    if (!session.Active()) {
        PortStatus->SetPort(QString(), QString());
        return;
    }
    const std::string& name = session.Comm().CommName();
    // Raw TCP carries bytes only: the line is whatever the server's port is set to.
    const auto endpoint = serial::net::ParseEndpoint(name);
    const bool serversLine = endpoint && endpoint->Kind == serial::net::Protocol::RawTcp;
    PortStatus->SetPort(QFile::decodeName(name.c_str()),
                        serversLine ? QStringLiteral("(the server's line)")
                                    : QString::fromStdString(LineSettingsText(session.Settings())),
                        session.State() == SessionState::Waiting);
    PortStatus->SetCounts(terminal_->ReceivedCount(), terminal_->SentCount());
}

void TForm1::UpdateMinimumSize() {
    // Wide enough for the designed controls and for the widest control of each row;
    // high enough for the designed controls and the rows as they wrap at the
    // window's width now: narrowed, the window grows taller as its rows wrap.
    const int panel = commandsShown_ ? TCommandsPanel::kWidth : 0;
    int least = Scaled(kMinimumWidth);
    for (const QWidget* row : {static_cast<QWidget*>(SendBar), static_cast<QWidget*>(ViewBar)}) {
        least = std::max(least, row->minimumSizeHint().width());
    }
    const int client = std::max(least, width() - panel);
    const int rows = SendBar->heightForWidth(client) + ViewBar->heightForWidth(client) +
                     PortStatus->heightForWidth(client);
    minimumFor_ = client;
    int height = MenuHeight() + Scaled(kMinimumHeight) + rows;
    if (const QScreen* where = screen()) {
        height = std::min(height, where->availableGeometry().height() - 48); // the title bar stays on it
    }
    setMinimumSize(least + panel, height);
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (MenuBar && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        UpdateMinimumSize();
    }
}

TForm1::~TForm1() {
    Keep();
    // A save under way is completed: the log is still here to give it the rest.
    if (const std::string error = terminal_->FinishSave(); !error.empty()) {
        std::fprintf(stderr, "lintrel: %s\n", error.c_str());
    }
    StatusToStderr();  // what the files lack is said where it can still be read
    terminal_.reset(); // completes the files
}

void TForm1::StatusToStderr() {
    for (AutoSaveControl* saver : {&terminal_->TextAutoSave(), &terminal_->RawAutoSave()}) {
        saver->OnStatus = [](const std::string& text, StatusKind kind) {
            if (kind == StatusKind::Problem) {
                std::fprintf(stderr, "lintrel: %s\n", text.c_str());
            }
        };
    }
}

bool TForm1::MayClose() {
    // The Auto Save files get what the log holds now; the window stays until
    // the disk has taken it, or the user drops it.
    terminal_->TextAutoSave().End();
    terminal_->RawAutoSave().End();
    return closeWait_->MayClose();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (embedded_) {
        // The wait for the disk ended: the window goes on with closing the tab, or itself.
        event->ignore();
        if (MayClose() && OnMayClose) {
            OnMayClose();
        }
        return;
    }
    if (MayClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::Embed() {
    embedded_ = true;
    MenuBar->hide(); // the window's menu bar shows this terminal's menus while it is in use
    UpdateMinimumSize();
    Relayout();
}

int TForm1::MenuHeight() const {
    return embedded_ ? 0 : MenuBar->sizeHint().height();
}

QString TForm1::WorkUnderWay() const {
    QStringList work;
    if (terminal_->Transmitter().Transferring()) {
        work << QStringLiteral("a file is being sent");
    }
    for (AutoSaveControl* saver : {&terminal_->TextAutoSave(), &terminal_->RawAutoSave()}) {
        if (saver->Running()) {
            work << QStringLiteral("Auto Save is writing ") +
                        QDir::toNativeSeparators(QString::fromStdString(saver->Path()));
        }
    }
    return work.join(QStringLiteral("; "));
}

QString TForm1::PortName() const {
    Session& session = terminal_->Connection();
    const std::string name = session.Active() ? session.Comm().CommName()
                                              : QFile::encodeName(ComPort->currentText()).toStdString();
    // The tab is narrow: the device's own name.
    return name.empty() ? QStringLiteral("No port") : QFile::decodeName(ShortPortName(name).c_str());
}

QString TForm1::Title() const {
    const Session& session = terminal_->Connection();
    const QString name = PortName();
    switch (session.State()) {
    case SessionState::Open:
        return name + QStringLiteral(" (open)");
    case SessionState::Connecting:
        return name + QStringLiteral(" (connecting)");
    case SessionState::Waiting:
        return name + QStringLiteral(" (waiting)");
    case SessionState::Closed:
    case SessionState::Closing:
        break;
    }
    return name + QStringLiteral(" (closed)");
}

void TForm1::resizeEvent(QResizeEvent* event) {
    Relayout();
    QWidget::resizeEvent(event);
}

void TForm1::Relayout() {
    if (!MenuBar) {
        return; // still being made
    }
    if (isWindow() && (width() < minimumWidth() || height() < minimumHeight()) && size() != undersized_ &&
        !isMaximized() && !isFullScreen()) {
        // Made smaller than its least (a window manager that does not heed it):
        // asked once to be as large as its controls need.
        undersized_ = size();
        resize(size().expandedTo(minimumSize()));
        return;
    }
    if (width() - (commandsShown_ ? TCommandsPanel::kWidth : 0) != minimumFor_) {
        const QSize was = size();
        UpdateMinimumSize();
        if (size() != was) {
            return; // the window grew to its new minimum, and was laid out for it
        }
    }
    const int clientWidth = width() - (commandsShown_ ? TCommandsPanel::kWidth : 0);
    const int menu = MenuHeight();
    if (menu > 0) {
        MenuBar->setGeometry(0, 0, width(), menu);
    }
    // The rows at the bottom take what their texts need at this width; the designed controls the rest.
    // The status bar runs under the commands panel too: the whole window's.
    const int status = PortStatus->heightForWidth(width());
    const int view = ViewBar->heightForWidth(clientWidth);
    const int send = SendBar->heightForWidth(clientWidth);
    const int clientHeight = height() - menu - send - view - status;
    int y = menu + clientHeight;
    SendBar->setGeometry(0, y, clientWidth, send);
    ViewBar->setGeometry(0, y += send, clientWidth, view);
    PortStatus->setGeometry(0, y += view, width(), status);
    CommandsPanel->setGeometry(clientWidth, menu, TCommandsPanel::kWidth, height() - menu - status);
    const int dw = clientWidth - Scaled(kDesignWidth);
    const int dh = clientHeight - Scaled(kDesignHeight);
    for (const Anchored& a : anchored_) {
        QRect r = a.Design.translated(0, menu);
        if ((a.Anchors & akLeft) && (a.Anchors & akRight)) {
            r.setWidth(std::max(0, r.width() + dw));
        } else if (a.Anchors & akRight) {
            r.moveLeft(r.left() + dw);
        }
        if ((a.Anchors & akTop) && (a.Anchors & akBottom)) {
            r.setHeight(std::max(0, r.height() + dh));
        } else if (a.Anchors & akBottom) {
            r.moveTop(r.top() + dh);
        }
        a.Widget->setGeometry(r);
    }
}

void TForm1::FormCreate() {
    setWindowTitle(QStringLiteral("Lintrel V1.2"));
    // A failing port list is shown in the error box; the window still comes up.
    RunHandler([this] { FillPorts(true); });
}

void TForm1::FillPorts(bool setText) {
    std::vector<PortInfo> ports;
    std::optional<PortListError> failure;
    try {
        ports = services_.Ports->Ports();
    } catch (PortListError& e) {
        // The ports read before the one that failed are still listed; then the box says what failed.
        ports = e.Read;
        failure = std::move(e);
    }
    const QString text = ComPort->currentText();
    ComPort->clear();
    for (const PortInfo& port : ports) {
        ComPort->addItem(QString::fromStdString(port.Name));
        if (!port.Description.empty()) {
            ComPort->setItemData(ComPort->count() - 1, QString::fromStdString(port.Description),
                                 Qt::ToolTipRole);
        }
    }
    if (!setText) {
        ComPort->setEditText(text); // the box keeps what it showed
    } else if (!ports.empty()) {
        ComPort->setEditText(QString::fromStdString(ports.front().Name));
    } else if (!failure) {
        ComPort->setEditText(QStringLiteral("None"));
    }
    UpdatePortTip();
    // The list shows whole names, however narrow the box: a path is read at its end otherwise.
    int widest = 0;
    for (int i = 0; i < ComPort->count(); ++i) {
        widest = std::max(widest, ComPort->fontMetrics().horizontalAdvance(ComPort->itemText(i)));
    }
    ComPort->view()->setMinimumWidth(widest + 2 * ComPort->fontMetrics().averageCharWidth() + 24);
    if (failure) {
        throw *failure;
    }
}

void TForm1::UpdatePortTip() {
    // The box is narrow: its tooltip holds the whole name, and what the system says of the port.
    const QString text = ComPort->currentText();
    // A typed name that matches no listed port gives -1, and the tip is then the name alone.
    const int item = ComPort->findText(text);
    const QString about = item >= 0 ? ComPort->itemData(item, Qt::ToolTipRole).toString() : QString();
    ComPort->setToolTip(about.isEmpty() ? text : text + "\n" + about);
}

void TForm1::ComPortDropDown() {
    FillPorts(false);
}

void TForm1::OpenPortClick() {
    if (!terminal_->Connection().Active()) {
        // A baud rate alone, or the whole line: "9600 7E1", "115200 8N1 RTS/CTS".
        const auto settings = ParseLineSettings(BaudRate->currentText().toStdString());
        if (const auto* wrong = std::get_if<std::string>(&settings)) {
            BadLine(*wrong, "The port was not opened.");
        }
        terminal_->Connection().OpenPressed(QFile::encodeName(ComPort->currentText()).toStdString(),
                                            std::get<LineSettings>(settings));
    } else {
        terminal_->Connection().ClosePressed();
    }
}

void TForm1::BadLine(const std::string& wrong, const std::string& after) {
    // The box keeps its words; its second line and the status bar say where and what is taken.
    const std::string reason =
        "The baud box takes a rate (9600) or the whole line (115200 8N1 RTS/CTS). " + after;
    SetStatus(QString::fromStdString(WithClosingPeriod(wrong) + " " + reason), Status::Problem);
    struct BadText : EConvertError, Reasoned {
        BadText(const std::string& what, std::string why) : EConvertError(what), Reasoned(std::move(why)) {}
    };
    throw BadText(wrong, reason);
}

void TForm1::SetOutputLine(bool dtr, bool raised) {
    if (!terminal_->Connection().SetOutputLine(dtr, raised)) {
        (dtr ? LineState->Dtr : LineState->Rts)->setChecked(!raised);
    }
}

// A part can clear the message it set itself, but not one that another source has put there since.
void TForm1::ClearStatus(Source source) {
    if (statusSource_ == source) {
        PortStatus->ClearMessage();
    }
}

void TForm1::SetStatus(const QString& text, Status kind, Source source) {
    statusSource_ = source;
    PortStatus->SetMessage(text, kind);
}

void TForm1::TxButtonClick() {
    SendBox();
}

bool TForm1::SendBox() {
    const std::string text = TxBytes(TxMemo->document()->toRawText());
    const std::string_view ending = EndingBytes(SendBar->Ending());
    if (text.empty() && ending.empty()) {
        return false;
    }
    auto bytes = EncodeTx(text, SendBar->Form(), ViewBar->Options().Utf8);
    if (const auto* wrong = std::get_if<TxError>(&bytes)) {
        throw std::runtime_error(DescribeTxError(*wrong)); // nothing goes out
    }
    // Longer than one block: the whole text still goes out, in order.
    CountsMoved();
    if (terminal_->Transmitter().Send(std::get<std::string>(bytes) + std::string(ending))) {
        terminal_->Transmitter().History.Add(text);
        if (SendBar->LocalEchoOn()) {
            terminal_->Echo(std::get<std::string>(bytes) + std::string(ending));
        }
        return true;
    }
    SetStatus(NotSentWhy("Open the port to send the text"), Status::Problem);
    return false;
}

QString TForm1::NotSentWhy(const char* closed) const {
    return QString::fromLatin1(terminal_->Transmitter().Transferring() ? Sender::kBusyText : closed);
}

bool TForm1::SendTyped(const std::string& bytes) {
    terminal_->SetLocalEcho(SendBar->LocalEchoOn());
    CountsMoved();
    return terminal_->Send(bytes);
}

void TForm1::CountsMoved() {
    if (PortIsOpen && !counts_.isActive()) {
        counts_.start();
    }
}

void TForm1::SetTxText(const std::string& bytes) {
    TxMemo->setPlainText(BytesToDocumentText(bytes));
    TxMemo->moveCursor(QTextCursor::End);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != TxMemo || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool control = key->modifiers() & Qt::ControlModifier;
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && control) {
        RunHandler([this] { TxButtonClick(); });
        return true;
    }
    if (enter && SendBar->EnterSendsOn() && !shift) {
        // A line typed and sent, as at a prompt: the box is ready for the next (Ctrl+Up brings it back).
        bool sent = false;
        RunHandler([this, &sent] { sent = SendBox(); });
        if (sent) {
            TxMemo->clear();
        }
        return true;
    }
    if (enter && shift) {
        TxMemo->textCursor().insertBlock(); // a line break like Enter's, not a soft one
        return true;
    }
    if (control && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        const auto text =
            key->key() == Qt::Key_Up
                ? terminal_->Transmitter().History.Older(TxBytes(TxMemo->document()->toRawText()))
                : terminal_->Transmitter().History.Newer();
        if (text) {
            SetTxText(*text);
        }
        return true;
    }
    return false;
}

void TForm1::BaudRateApply() {
    // The box also says so when it loses the focus to a listed rate, and as the window goes.
    if (!terminal_ || !terminal_->Connection().Active()) {
        return; // taken when the port opens
    }
    const QString text = BaudRate->currentText();
    const auto settings = ParseLineSettings(text.toStdString());
    if (const auto* wrong = std::get_if<std::string>(&settings)) {
        BadLine(*wrong, "The line runs on at " + LineSettingsText(terminal_->Connection().Settings()) + ".");
    }
    if (std::get<LineSettings>(settings) == terminal_->Connection().Settings()) {
        return;
    }
    terminal_->Connection().ChangeSettings(std::get<LineSettings>(settings));
    SetStatus(QStringLiteral("Now at ") + text.simplified(), Status::Info);
}

void TForm1::BreakClick() {
    const std::string why = terminal_->Transmitter().Break(SendBar->BreakMs());
    if (!why.empty()) {
        SetStatus(QString::fromStdString(why), Status::Problem);
        return;
    }
    SetStatus(QStringLiteral("Break: %1 ms").arg(SendBar->BreakMs()), Status::Info);
}

void TForm1::SendFileClick(int way) {
    if (terminal_->Transmitter().Transferring()) {
        return;
    }
    if (!terminal_->Connection().Comm().IsOpen()) {
        SetStatus(QStringLiteral("Open the port to send a file"), Status::Problem);
        return;
    }
    const QString chosen = services_.AskSendFileName(this, lastSendFolder_);
    if (chosen.isEmpty()) {
        return;
    }
    const auto how = static_cast<Sender::Way>(way);
    const std::string problem = terminal_->Transmitter().SendFile(
        std::filesystem::path(chosen.toStdU16String()), how, SendBar->FilePacing());
    if (!problem.empty()) {
        throw std::runtime_error(problem);
    }
    lastSendFolder_ = QFileInfo(chosen).absolutePath();
    const QString name = QFileInfo(chosen).fileName();
    static const char* const kWays[] = {"", " by XMODEM", " by XMODEM-1K", " by YMODEM"};
    SendBar->ShowTransfer(how == Sender::Way::Plain
                              ? QStringLiteral("Sending %1").arg(name)
                              : QStringLiteral("%1%2: start the receiver now").arg(name, kWays[way]));
    transferClock_.start();
    progressShown_ = 0;
    CommandsPanel->SetPaused(true); // a repeat would land in the middle of the file
}

void TForm1::TransferProgress(bool now) {
    CountsMoved();
    const Transfer* t = terminal_->Transmitter().Current();
    const qint64 elapsed = transferClock_.elapsed();
    // The last step is always shown: a protocol's end can take a while after it.
    if (!t || (!now && t->Done() != t->Total() && elapsed - progressShown_ < kProgressEveryMs)) {
        return;
    }
    progressShown_ = elapsed;
    SendBar->ShowProgress(
        t->Done(), t->Total(),
        QString::fromStdString(ProgressText(t->Done(), t->Total(), static_cast<double>(elapsed) / 1000.0)));
}

void TForm1::KeysToDeviceClick(bool on) {
    // Without takers the log handles keys and pastes itself again.
    if (!on) {
        RxMemo->KeyTaker = nullptr;
        RxMemo->PasteTaker = nullptr;
        return;
    }
    // Captured by value in both takers, because they outlive this call. A reference would dangle
    // as soon as the function returns.
    const auto type = [this](const std::string& bytes) {
        if (!SendTyped(bytes)) {
            SetStatus(NotSentWhy("Open the port: keys go to the device"), Status::Problem);
        }
    };
    RxMemo->KeyTaker = [this, type](QKeyEvent* event) {
        const auto key = KeyFromEvent(*event);
        // The key options are read at each press, so a change in the send bar applies without
        // setting the takers again.
        const std::string bytes = key ? KeyBytes(*key, SendBar->Keys()) : std::string();
        if (bytes.empty()) {
            return false;
        }
        // The key counts as taken even if it could not be sent. It then shows a message and does
        // not also act on the log.
        type(bytes);
        return true;
    };
    RxMemo->PasteTaker = [this, type](const QString& text) {
        type(PastedBytes(TextToBytes(text), SendBar->Keys()));
    };
}

void TForm1::SetCommandsShown(bool shown) {
    if (shown == commandsShown_) {
        return;
    }
    commandsShown_ = shown;
    const QSignalBlocker quiet(SendBar->CommandsButton);
    SendBar->CommandsButton->setChecked(shown);
    CommandsPanel->setVisible(shown);
    // The client area keeps its size: the window grows by the panel.
    const int panel = shown ? TCommandsPanel::kWidth : -TCommandsPanel::kWidth;
    UpdateMinimumSize();
    if (QWidget* w = window(); !w->isMaximized() && !w->isFullScreen()) {
        // Never past the screen's edge: there the log gives up the panel's room instead.
        int width = w->width() + panel;
        if (const QScreen* where = w->screen(); where && panel > 0) {
            width = std::max(w->width(), std::min(width, where->availableGeometry().width() - 16));
        }
        w->resize(width, w->height());
    }
}

void TForm1::RestoreKept() {
    if (services_.SettingsFile.isEmpty()) {
        return;
    }
    keptFile_ = std::make_unique<KeptFile>(services_.SettingsFile);
    std::string said;
    const std::optional<KeptSettings> kept = keptFile_->Read(said);
    if (!said.empty()) {
        std::fprintf(stderr, "%s\n", said.c_str());
    }
    if (kept) {
        Restore(*kept);
    }
}

void TForm1::Restore(const KeptSettings& k) {
    if (!k.Port.isEmpty()) {
        ComPort->setEditText(k.Port);
    }
    if (!k.Line.isEmpty()) {
        BaudRate->setEditText(k.Line);
    }
    RxClock->setChecked(k.RxClock);
    ShowRxHex->setChecked(k.ShowRxHex);
    HexToASCII->setChecked(k.HexToAscii);
    ViewBar->SetOptions(k.View);
    ViewBar->LineTimes->setChecked(k.LineTimes);
    SetAutoSaveRaw(k.AutoSaveRaw);
    lastSaveFolder_ = k.LastSaveFolder;
    SendBar->SetForm(k.Form);
    SendBar->SetEnding(k.Ending);
    SendBar->EnterSends->setChecked(k.EnterSends);
    SendBar->SetKeys(k.Keys);
    SendBar->SetLocalEcho(k.LocalEcho);
    SendBar->SetBreakMs(k.BreakMs);
    SendBar->SetPacing(k.FilePacing);
    SendBar->KeysToDevice->setChecked(k.KeysToDevice);
    CommandsPanel->SetCommands(k.Commands);
    terminal_->Transmitter().History.Restore(k.History);
    SetCommandsShown(k.CommandsShown);
    if (!k.Geometry.isEmpty() && isWindow()) {
        restoreGeometry(k.Geometry);
    }
    keptPlot_ = k.Plot;
}

void TForm1::Keep() {
    if (!keptFile_) {
        return;
    }
    std::string said;
    keptFile_->Write(Kept(), said);
    if (!said.empty()) {
        std::fprintf(stderr, "%s\n", said.c_str());
    }
}

KeptSettings TForm1::Kept() const {
    KeptSettings k;
    k.Port = ComPort->currentText();
    k.Line = BaudRate->currentText();
    k.RxClock = RxClock->isChecked();
    k.ShowRxHex = ShowRxHex->isChecked();
    k.HexToAscii = HexToASCII->isChecked();
    k.View = ViewBar->Options();
    k.LineTimes = ViewBar->LineTimesOn();
    k.AutoSaveRaw = autoSaveRaw_;
    k.LastSaveFolder = lastSaveFolder_;
    k.Form = SendBar->Form();
    k.Ending = SendBar->Ending();
    k.EnterSends = SendBar->EnterSendsOn();
    k.KeysToDevice = SendBar->KeysToDeviceOn();
    k.Keys = SendBar->Keys();
    k.LocalEcho = SendBar->LocalEchoOn();
    k.BreakMs = SendBar->BreakMs();
    k.FilePacing = SendBar->FilePacing();
    k.CommandsShown = commandsShown_;
    k.Commands = CommandsPanel->Commands();
    k.History = terminal_->Transmitter().History.Entries();
    k.Geometry = saveGeometry();
    k.Plot = plot_ ? plot_->Settings() : keptPlot_;
    return k;
}

void TForm1::ClearLogClick() {
    terminal_->ClearLog();
}

void TForm1::ClearTxClick() {
    TxMemo->clear();
}

PlotServices TForm1::NewPlotServices(const TForm1Services& services, const QString& folder) {
    PlotServices s;
    s.Seconds = [clock = std::make_shared<QElapsedTimer>()] {
        if (!clock->isValid()) {
            clock->start();
        }
        return static_cast<double>(clock->nsecsElapsed()) / 1e9;
    };
    s.AskSaveFileName = services.AskSaveFileName;
    s.Folder = folder;
    s.DecimalComma = services.Locale && services.Locale().DecimalSeparator == ",";
    return s;
}

QString TForm1::PlotFolder() const {
    return lastSaveFolder_.isEmpty() ? ProposedFolder() : lastSaveFolder_;
}

void TForm1::PlotClick() {
    if (OnPlot) {
        OnPlot();
        return;
    }
    if (!plot_) {
        PlotServices s = NewPlotServices(services_, PlotFolder());
        plot_ = std::make_unique<TPlotWindow>(std::move(s), this);
        plot_->Restore(keptPlot_);
        PutPlot(*window(), *RxMemo, *plot_, keptPlot_.Place);
    }
    plot_->show();
    plot_->raise();
    plot_->activateWindow();
}

void TForm1::ApplySwitches() {
    terminal_->SetSwitches({RxClock->isChecked(), ShowRxHex->isChecked(), HexToASCII->isChecked()});
    terminal_->SetLineTimes(ViewBar->LineTimesOn());
}

void TForm1::SetAutoSaveRaw(bool raw) {
    if (raw == autoSaveRaw_) {
        return;
    }
    // Chosen while saving: that file is completed, and one of the new kind begins.
    const bool running = ChosenAutoSave().Running();
    // ChosenAutoSave goes by autoSaveRaw_, so the running saver must be ended before that field
    // changes; afterwards the call would reach the other saver.
    if (running) {
        ChosenAutoSave().End();
    }
    autoSaveRaw_ = raw;
    // Checked with its signals on, so that the group unchecks the other item;
    // the toggle that comes back here finds the kind chosen already.
    (raw ? autoSaveRawAction_ : autoSaveTextAction_)->setChecked(true);
    if (running) {
        AutoSaveClick(true);
    }
}

std::string TForm1::TxBytes(QStringView raw) const {
    return DocumentTextToBytes(raw, ViewBar->Options().Utf8);
}

void TForm1::ReadClock(std::string& date, std::string& time) {
    const LocaleSettings locale = services_.Locale();
    date = DateText(locale, DateOf(services_.Now()));
    time = TimeText(locale, TimeOf(services_.Now()));
}

bool TForm1::RefusedWhileSaving() {
    if (!terminal_->SavingLog()) {
        return false;
    }
    // One save at a time: a second is refused, not queued.
    SetStatus(QStringLiteral("Still saving the log: %1 %").arg(terminal_->SavePercent()), Status::Problem,
              Source::SaveLog);
    return true;
}

void TForm1::SaveLogClick() {
    if (RefusedWhileSaving()) {
        return;
    }
    std::string date, time;
    ReadClock(date, time);
    const QString name = QString::fromStdString(ProposedLogName(date, time));
    const QString proposed = QDir(ProposedFolder()).filePath(name);
    QStringList filters{QStringLiteral("*.txt"), QStringLiteral("Raw bytes, exactly as received (*.bin)")};
    std::vector<Terminal::SaveKind> kinds{Terminal::SaveKind::Text, Terminal::SaveKind::Raw};
    // Only offered when it differs from the plain log: some line has a time.
    if (!RxMemo->Times().Empty()) {
        filters << QStringLiteral("Log with times (*.txt)");
        kinds.push_back(Terminal::SaveKind::WithTimes);
    }
    filters << QStringLiteral("Text as shown (UTF-8) (*.txt)");
    kinds.push_back(Terminal::SaveKind::Shown);
    int filter = SaveText;
    const QString chosen = services_.AskSaveFileName(this, proposed, filters, filter);
    if (chosen.isEmpty()) {
        return;
    }
    const auto kind =
        kinds[static_cast<std::size_t>(std::clamp<int>(filter, 0, static_cast<int>(kinds.size()) - 1))];
    StartSave(kind, chosen);
}

void TForm1::StartSave(Terminal::SaveKind kind, const QString& path) {
    savePath_ = path;
    // The log as it is now, written in the background.
    terminal_->SaveLog(kind, QFile::encodeName(path).toStdString(), path.toStdString(), services_.Locale());
}

void TForm1::SaveLogNowClick() {
    if (RefusedWhileSaving()) {
        return;
    }
    std::string date, time;
    ReadClock(date, time);
    const QString folder = lastSaveFolder_.isEmpty() ? ProposedFolder() : lastSaveFolder_;
    const QString path = QDir(folder).filePath(QString::fromStdString(ProposedLogName(date, time)));
    if (QFileInfo::exists(path)) {
        SaveLogClick(); // never over a file: the user picks another name
        return;
    }
    StartSave(Terminal::SaveKind::Text, path);
}

void TForm1::PasteToDeviceClick() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) {
        return;
    }
    if (!SendTyped(PastedBytes(TxBytes(text), SendBar->Keys()))) {
        SetStatus(NotSentWhy("Open the port to paste to the device"), Status::Problem);
    }
}

QString TForm1::ProposedAutoSavePath() {
    std::string date, time;
    ReadClock(date, time);
    QString name = QString::fromStdString(ProposedLogName(date, time));
    if (autoSaveRaw_) {
        // The four characters cut are the ".txt" of the proposed name, so "a.txt" becomes "a.bin".
        name.chop(4); // ".txt": named as Save Log names raw bytes
        name += QStringLiteral(".bin");
    }
    return QDir(lastSaveFolder_.isEmpty() ? ProposedFolder() : lastSaveFolder_).filePath(name);
}

QString TForm1::ProposedFolder() const {
    // The program's folder, where the user may write there; an installed
    // program's folder is the system's, and the user's documents are proposed instead.
    // Root can write there too, so the system's folders are named, not tried.
    const QFileInfo program(services_.ProgramDirectory);
    // The path is cleaned first, so that "/usr/lib/../bin" is compared as "/usr/bin". A folder
    // that is missing, not writable or the system's leads to the documents folder.
    const bool users = program.isDir() && program.isWritable() &&
                       !IsSystemFolder(QDir::cleanPath(program.absoluteFilePath()).toStdString());
    return users ? services_.ProgramDirectory
                 : LogFolder(services_.DocumentsDirectory, services_.DocumentsNamedByDesktop,
                             services_.HomeDirectory);
}

// Testing the running state makes a repeated call harmless: a running saver is not started twice,
// and an idle one is not ended.
void TForm1::AutoSaveClick(bool checked) {
    AutoSaveControl& saver = ChosenAutoSave();
    if (checked && !saver.Running()) {
        // The path is built from UTF-16, which keeps names that a narrow system encoding could not
        // hold. A file begun from the box must be new, whereas AutoSaveInto adds to one that
        // exists.
        saver.Start(std::filesystem::path(ProposedAutoSavePath().toStdU16String()), OpenMode::CreateNew);
    } else if (!checked && saver.Running()) {
        saver.End();
    }
}

bool TForm1::AutoSaveInto(const QString& path) {
    return ChosenAutoSave().Start(std::filesystem::path(path.toStdU16String()), OpenMode::Append);
}

QString TForm1::AutoSavePath() const {
    return QString::fromStdString(ChosenAutoSave().Path());
}

} // namespace lintrel::terminal
