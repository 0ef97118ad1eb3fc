// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/MainForm.h"

#include "serial/net/NetDevice.h"
#include "terminal/log/LogFile.h"
#include "terminal/log/Render.h"
#include "terminal/session/LineSettings.h"
#include "terminal/session/OpenProblem.h"
#include "terminal/text/Conversions.h"
#include "terminal/window/Ansi.h"
#include "terminal/window/Application.h"
#include "terminal/window/SystemLocale.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <chrono>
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
constexpr std::size_t kMaxBlock = 65535;

QFont PixelFont(const QString& family, int pixels, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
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
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms)));
}

QString DefaultSaveDialog(QWidget* parent, const QString& proposed) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("*.txt"));
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().first();
}
} // namespace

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
    s.OpenLogFile = OpenAppendFile;
    return s;
}

template <class W> W* TForm1::Place(W* widget, int left, int top, int width, int height, int anchors) {
    widget->setGeometry(left, top, width, height);
    anchored_.push_back({widget, QRect(left, top, width, height), anchors});
    return widget;
}

TForm1::TForm1(TForm1Services services) : services_(std::move(services)), loop_(this) {
    // The designed fonts, or their metric-compatible stand-ins where they are missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Carlito"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));
    QFont::insertSubstitution(QStringLiteral("Cambria"), QStringLiteral("Caladea"));
    setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/lintrel-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);

    RxMemo = Place(new TRxMemo(this), 9, 8, 518, 321, akLeft | akTop | akRight | akBottom);
    RxMemo->setFont(PixelFont(QStringLiteral("Calibri"), 14));

    TxMemo = Place(new QPlainTextEdit(this), 9, 336, 518, 102, akLeft | akRight | akBottom);
    TxMemo->setFont(PixelFont(QStringLiteral("Cambria"), 14));
    TxMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TxMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TxMemo->setTabChangesFocus(true); // Tab follows the tab order, as in every other control

    OpenPort = Place(new QPushButton(QStringLiteral("Open"), this), 537, 76, 88, 29, akTop | akRight);
    OpenPort->setFont(PixelFont(font().family(), 16, true));
    OpenPort->setStyleSheet(QStringLiteral("color: black"));

    ComPort = Place(new TDropDownComboBox(this), 537, 8, 89, 24, akTop | akRight);
    ComPort->setEditable(true);
    ComPort->setCompleter(nullptr);
    ComPort->setInsertPolicy(QComboBox::NoInsert);
    ComPort->setFont(PixelFont(font().family(), 13, true));
    ComPort->setEditText(QStringLiteral("COM1"));
    connect(ComPort, &QComboBox::editTextChanged, this, [this] { UpdatePortTip(); });

    BaudRate = Place(new QComboBox(this), 537, 40, 89, 24, akTop | akRight);
    BaudRate->setEditable(true);
    BaudRate->setInsertPolicy(QComboBox::NoInsert);
    auto* completer = new QCompleter(BaudRate->model(), BaudRate);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    BaudRate->setCompleter(completer);
    BaudRate->setFont(PixelFont(font().family(), 13, true));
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
    SaveLog->setFont(PixelFont(font().family(), 13, true));
    ClearLog = Place(new QPushButton(QStringLiteral("Clear Log"), this), 537, 244, 88, 25, akTop | akRight);
    ClearLog->setFont(PixelFont(font().family(), 13, true));
    TxButton = Place(new QPushButton(QStringLiteral("Tx"), this), 545, 363, 75, 25, akRight | akBottom);
    TxButton->setFont(PixelFont(font().family(), 16, true));
    ClearTx = Place(new QPushButton(QStringLiteral("Clear Tx"), this), 545, 403, 75, 25, akRight | akBottom);
    ClearTx->setFont(PixelFont(font().family(), 13, true));

    // Under the buttons: what happened to the port, then the line's state.
    PortStatus = Place(new TStatusLabel(this), 537, 272, 90, 27, akTop | akRight);
    LineState = Place(new TLineState(this), 537, 300, 90, 56, akTop | akRight);
    LineState->OnDtr = [this](bool raised) { SetOutputLine(true, raised); };
    LineState->OnRts = [this](bool raised) { SetOutputLine(false, raised); };

    QWidget* order[] = {RxMemo,     TxMemo,   OpenPort, ComPort,  BaudRate, RxClock, ShowRxHex,
                        HexToASCII, AutoSave, SaveLog,  ClearLog, TxButton, ClearTx};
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
    RxMemo->OnUserEdit = [this](std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
        if (autoSaver_) {
            autoSaver_->Edited(pos, removed, inserted);
        }
    };
    reconnect_.setInterval(500);
    connect(&reconnect_, &QTimer::timeout, this, [this] { TryReconnect(); });
    linePoll_.setInterval(250);
    connect(&linePoll_, &QTimer::timeout, this, [this] { RefreshInputs(); });
    ComPort->OnDropDown = [this] { RunHandler([this] { ComPortDropDown(); }); };

    // Comm1 with the window's line: 8N1, no flow control, DTR up, RTS down, 20 ms reads.
    comm_ = std::make_unique<serial::TComm>(loop_, services_.Devices);
    comm_->SetCommName("COM2");
    comm_->SetBaudRate(9600);
    comm_->SetTxContinueOnXoff(false);
    comm_->SetOutx_XonXoffFlow(false);
    comm_->SetInx_XonXoffFlow(false);
    comm_->SetRtsControl(serial::TRtsControl::RtsDisable);
    comm_->SetReadIntervalTimeout(20);
    comm_->SetReadLatencyLimit(50); // a byte waits at most this long to be shown
    comm_->OnReceiveData = [this](serial::TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
        Comm1ReceiveData(sender, buffer, length);
    };
    comm_->OnRequestHangup = [this](serial::TComm* sender) { Comm1RequestHangup(sender); };
    comm_->OnReceiveError = [this](serial::TComm* sender, std::uint32_t flags) {
        Comm1ReceiveError(sender, flags);
    };
    comm_->OnModemStateChange = [this](serial::TComm* sender, std::uint32_t bits) {
        Comm1ModemStateChange(sender, bits);
    };

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    FormCreate();
}

TForm1::~TForm1() {
    EndAutoSave();
    comm_.reset();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    const int dw = event->size().width() - kDesignWidth;
    const int dh = event->size().height() - kDesignHeight;
    for (const Anchored& a : anchored_) {
        QRect r = a.Design;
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
    QWidget::resizeEvent(event);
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
    if (failure) {
        throw *failure;
    }
}

void TForm1::UpdatePortTip() {
    // The box is narrow: its tooltip holds the whole name, and what the system says of the port.
    const QString text = ComPort->currentText();
    const int item = ComPort->findText(text);
    const QString about = item >= 0 ? ComPort->itemData(item, Qt::ToolTipRole).toString() : QString();
    ComPort->setToolTip(about.isEmpty() ? text : text + "\n" + about);
}

void TForm1::ComPortDropDown() {
    FillPorts(false);
}

void TForm1::OpenPortClick() {
    if (!PortIsOpen) {
        comm_->SetCommName(QFile::encodeName(ComPort->currentText()).toStdString());
        // A baud rate alone, or the whole line: "9600 7E1", "115200 8N1 RTS/CTS".
        const auto settings = ParseLineSettings(BaudRate->currentText().toStdString());
        if (const auto* wrong = std::get_if<std::string>(&settings)) {
            throw EConvertError(*wrong);
        }
        UseLineSettings(std::get<LineSettings>(settings), *comm_);
        OpenComm();
        portIdentity_ = ListedIdentity(comm_->CommName());
        PortIsOpen = true;
        OpenPort->setText(QStringLiteral("Close"));
        ClearStatus(Source::Port);
        AfterOpen();
    } else {
        PortIsOpen = false;
        waiting_ = false;
        reconnect_.stop();
        ClosePort();
        OpenPort->setText(QStringLiteral("Open"));
        if (comm_->CloseNote().empty()) {
            ClearStatus(Source::Port); // "Connected to", a wait that has ended: over with the port
        }
    }
}

void TForm1::OpenComm() {
    try {
        comm_->Open();
    } catch (const serial::ECommsError& e) {
        // The box says what it always said; the status line says which port and why.
        const std::uint32_t error = serial::LastError();
        const std::string& name = comm_->CommName();
        const std::string hint = error == serial::kErrorAccessDenied ? AccessHint(name) : std::string();
        SetStatus(QString::fromStdString(OpenProblem(name, e.what(), error, hint)), Status::Problem);
        throw;
    }
}

void TForm1::AfterOpen() {
    rxAfterCr_ = false; // a new stream
    noteShown_ = false;
    LineState->ResetCounts();
    linesKnown_ = false;
    RefreshInputs();
    // A port on another machine opens at once and connects behind; the beat
    // watches it come up, and the lines of a device that has them.
    connecting_ = serial::net::IsNetworkName(comm_->CommName());
    if (connecting_) {
        SetStatus(QStringLiteral("Connecting to %1").arg(QString::fromStdString(comm_->CommName())),
                  Status::Info);
    }
    linePoll_.start();
}

void TForm1::ClosePort() {
    linePoll_.stop();
    connecting_ = false;
    comm_->Close();
    if (!comm_->CloseNote().empty()) {
        // Closed all the same; the port itself follows when the driver lets go.
        SetStatus(QString::fromStdString(comm_->CommName() + ": " + comm_->CloseNote() + "."),
                  Status::Problem);
    }
    LineState->SetInputs(std::nullopt);
    LineState->SetOutputs(std::nullopt, std::nullopt);
}

void TForm1::Comm1RequestHangup(serial::TComm*) {
    if (!PortIsOpen) {
        return;
    }
    const serial::LinkState link = comm_->Link();
    const QString name = QString::fromStdString(comm_->CommName());
    const QString reason = QString::fromStdString(link.Reason);
    ClosePort();
    // It never came up, or the far end broke its protocol: a plain failure,
    // not a lost port to wait for (asking again would only get the same).
    if ((!link.EverUp && !waiting_) || link.Error == serial::kErrorInvalidData) {
        PortIsOpen = false;
        waiting_ = false;
        reconnect_.stop();
        OpenPort->setText(QStringLiteral("Open"));
        SetStatus(reason.isEmpty() ? QStringLiteral("Cannot connect to ") + name
                                   : name + QStringLiteral(": ") + reason,
                  Status::Problem);
        return;
    }
    // The session goes on: the same port, with the same settings, as soon as it is back.
    waiting_ = true;
    SetStatus(QStringLiteral("Port lost: waiting for %1 to come back (tried twice a second)").arg(name) +
                  (reason.isEmpty() ? QString() : QStringLiteral(". ") + reason),
              Status::Problem);
    reconnect_.start();
}

std::string TForm1::ListedIdentity(const std::string& name) const {
    try {
        return IdentityOf(services_.Ports->Ports(), name);
    } catch (const PortListError& e) {
        return IdentityOf(e.Read, name);
    }
}

void TForm1::TryReconnect() {
    // The lost adapter, not whatever the system gives its name next: another
    // device under that name is left alone, and the user is told.
    if (!portIdentity_.empty()) {
        const std::string now = ListedIdentity(comm_->CommName());
        if (now != portIdentity_) {
            if (!now.empty()) {
                const QString name = QString::fromStdString(comm_->CommName());
                const QString text =
                    QStringLiteral("Port lost: waiting for %1 to come back. Another device "
                                   "now holds the name (%2); it is not the one that was lost.")
                        .arg(name, QString::fromStdString(now));
                if (PortStatus->Message() != text) {
                    SetStatus(text, Status::Problem);
                }
            }
            return;
        }
    }
    try {
        comm_->Open();
    } catch (const std::exception&) {
        return; // not back yet: a missing device fails at once, and quietly
    }
    reconnect_.stop();
    AfterOpen();
    if (!connecting_) {
        Reconnected();
    }
}

void TForm1::Reconnected() {
    waiting_ = false;
    std::string date, time;
    ReadClock(date, time);
    SetStatus(QStringLiteral("Reconnected at ") + QString::fromStdString(time), Status::Info);
}

void TForm1::Comm1ReceiveError(serial::TComm*, std::uint32_t EventMask) {
    LineState->AddErrors(EventMask);
}

void TForm1::Comm1ModemStateChange(serial::TComm*, std::uint32_t) {
    RefreshInputs();
}

void TForm1::RefreshInputs() {
    if (connecting_) {
        const serial::LinkState link = comm_->Link();
        if (link.Up) {
            connecting_ = false;
            if (waiting_) {
                Reconnected();
            } else {
                const QString peer = link.Peer.empty()
                                         ? QString()
                                         : QStringLiteral(" (%1)").arg(QString::fromStdString(link.Peer));
                SetStatus(QStringLiteral("Connected to %1").arg(QString::fromStdString(comm_->CommName())) +
                              peer,
                          Status::Info);
            }
        }
    }
    if (!connecting_ && !noteShown_) {
        // Something to know of a link that works, said once: a server that takes no line settings.
        const std::string note = comm_->Link().Note;
        if (!note.empty()) {
            noteShown_ = true;
            SetStatus(QString::fromStdString(comm_->CommName() + ": " + note), Status::Problem);
        }
    }
    std::uint32_t status = 0;
    const bool lines = comm_->GetModemStatus(status);
    LineState->SetInputs(lines ? std::optional(status) : std::nullopt);
    if (lines && !linesKnown_) {
        // The output lines start as the component's settings have them.
        linesKnown_ = true;
        const bool dtr = comm_->DtrControl() != serial::TDtrControl::DtrDisable;
        const bool rts = comm_->RtsControl() == serial::TRtsControl::RtsEnable ||
                         comm_->RtsControl() == serial::TRtsControl::RtsHandshake;
        LineState->SetOutputs(dtr, rts, comm_->RtsControl() == serial::TRtsControl::RtsHandshake);
    }
}

void TForm1::SetOutputLine(bool dtr, bool raised) {
    if (!(dtr ? comm_->SetDtr(raised) : comm_->SetRts(raised))) {
        QToolButton* toggle = dtr ? LineState->Dtr : LineState->Rts;
        toggle->setChecked(!raised);
        SetStatus(QStringLiteral("Could not set ") + toggle->text() + QStringLiteral("."), Status::Problem);
    }
}

void TForm1::ClearStatus(Source source) {
    if (statusSource_ == source) {
        PortStatus->ClearMessage();
    }
}

void TForm1::SetStatus(const QString& text, Status kind, Source source) {
    statusSource_ = source;
    PortStatus->SetMessage(text);
    QPalette palette = PortStatus->palette();
    palette.setColor(QPalette::WindowText,
                     kind == Status::Problem ? QColor(0xb0, 0, 0) : QColor(0x1d, 0x5e, 0x20));
    PortStatus->setPalette(palette);
}

void TForm1::TxButtonClick() {
    const std::string bytes = DocumentTextToBytes(TxMemo->document()->toRawText());
    // Longer than one block: the whole text still goes out, in order.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kMaxBlock) {
        const std::size_t count = std::min(kMaxBlock, bytes.size() - offset);
        comm_->SendData(reinterpret_cast<const std::uint8_t*>(bytes.data() + offset),
                        static_cast<std::uint16_t>(count));
    }
}

void TForm1::ClearLogClick() {
    // Clearing the log does not shorten the Auto Save file.
    if (autoSaver_) {
        autoSaver_->BeforeClear(RxMemo->Store());
    }
    RxMemo->clear();
    if (autoSaver_) {
        autoSaver_->AfterClear();
    }
}

void TForm1::ClearTxClick() {
    TxMemo->clear();
}

void TForm1::Comm1ReceiveData(serial::TComm*, const std::uint8_t* Buffer, std::uint16_t BufferLength) {
    std::memcpy(RxStage.data(), Buffer, BufferLength);
    RxStageLength = BufferLength;
    const std::string_view chunk(reinterpret_cast<const char*>(RxStage.data()), RxStageLength);

    const RxSwitches switches{RxClock->isChecked(), ShowRxHex->isChecked(), HexToASCII->isChecked()};
    std::string header;
    if (switches.Clock) {
        std::string date, time;
        ReadClock(date, time);
        header =
            ClockHeader(TextToBytes(QString::fromStdString(date)), TextToBytes(QString::fromStdString(time)));
    }
    RxMemo->Append(RenderReceived(chunk, switches, header, RxMemo->AtLineStart(), rxAfterCr_));
    FollowAutoSave();
}

void TForm1::FollowAutoSave() {
    if (!autoSaver_) {
        return;
    }
    const bool caughtUp = autoSaver_->Follow(RxMemo->Store());
    if (caughtUp == !autoSaveBehind_) {
        return;
    }
    autoSaveBehind_ = !caughtUp;
    // Said once each way: the bytes the disk has not taken wait in the log.
    if (autoSaveBehind_) {
        SetStatus(QStringLiteral("Auto Save: the disk is not keeping up; the log holds what it has not "
                                 "taken yet"),
                  Status::Problem, Source::AutoSave);
    } else {
        SetStatus(QStringLiteral("Auto Save: the disk has caught up"), Status::Info, Source::AutoSave);
    }
}

void TForm1::ReadClock(std::string& date, std::string& time) {
    const LocaleSettings locale = services_.Locale();
    date = DateText(locale, DateOf(services_.Now()));
    time = TimeText(locale, TimeOf(services_.Now()));
}

void TForm1::SaveLogClick() {
    std::string date, time;
    ReadClock(date, time);
    const QString name = QString::fromStdString(ProposedLogName(date, time));
    const QString proposed = QDir(ProposedFolder()).filePath(name);
    const QString chosen = services_.AskSaveFileName(this, proposed);
    if (chosen.isEmpty()) {
        return;
    }
    SaveLogFile(QFile::encodeName(chosen).toStdString(), RxMemo->Bytes(), chosen.toStdString());
    lastSaveFolder_ = QFileInfo(chosen).absolutePath();
}

QString TForm1::ProposedAutoSavePath() {
    std::string date, time;
    ReadClock(date, time);
    const QString name = QString::fromStdString(ProposedLogName(date, time));
    return QDir(lastSaveFolder_.isEmpty() ? ProposedFolder() : lastSaveFolder_).filePath(name);
}

QString TForm1::ProposedFolder() const {
    // The program's folder, where the user may write there; an installed
    // program's folder is the system's, and the user's documents are proposed instead.
    // Root can write there too, so the system's folders are named, not tried.
    const QFileInfo program(services_.ProgramDirectory);
    const bool users = program.isDir() && program.isWritable() &&
                       !IsSystemFolder(QDir::cleanPath(program.absoluteFilePath()).toStdString());
    return users ? services_.ProgramDirectory : services_.DocumentsDirectory;
}

void TForm1::AutoSaveClick(bool checked) {
    if (checked && !autoSaver_) {
        StartAutoSave(ProposedAutoSavePath(), OpenMode::CreateNew);
    } else if (!checked && autoSaver_) {
        EndAutoSave();
    }
}

bool TForm1::AutoSaveInto(const QString& path) {
    return StartAutoSave(path, OpenMode::Append);
}

QString TForm1::AutoSavePath() const {
    return autoSaver_ ? QString::fromStdString(autoSaver_->Path()) : QString();
}

bool TForm1::StartAutoSave(const QString& proposed, OpenMode mode) {
    QString path = proposed;
    std::string error;
    bool exists = false;
    std::unique_ptr<AppendFile> file;
    // Never over an existing file: a second Auto Save in the same second gets a name of its own.
    for (int n = 2; !file && n < 1000; ++n) {
        file = services_.OpenLogFile(std::filesystem::path(path.toStdU16String()), mode, error, exists);
        if (!exists) {
            break;
        }
        const QFileInfo info(proposed);
        path = info.dir().filePath(info.completeBaseName() + QStringLiteral(" (%1).").arg(n) + info.suffix());
    }
    const QSignalBlocker quiet(AutoSave);
    if (!file) {
        AutoSave->setChecked(false);
        SetStatus(QStringLiteral("Auto Save cannot write %1: %2").arg(path, QString::fromStdString(error)),
                  Status::Problem, Source::AutoSave);
        return false;
    }
    // The writer's thread only hands over to this one, while the writer exists.
    LogWriter::Handlers handlers;
    handlers.Failed = [this](const std::string& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { EndAutoSave(message); }, Qt::QueuedConnection);
    };
    handlers.Room = [this] {
        QMetaObject::invokeMethod(
            this, [this] { FollowAutoSave(); }, Qt::QueuedConnection);
    };
    const QString absolute = QFileInfo(path).absoluteFilePath();
    autoSaver_ = std::make_unique<AutoSaver>(std::move(file), absolute.toStdString(), RxMemo->Store(),
                                             std::move(handlers));
    autoSaveBehind_ = false;
    lastSaveFolder_ = QFileInfo(path).absolutePath();
    AutoSave->setChecked(true);
    AutoSave->setToolTip(QStringLiteral("Saving the log to ") + absolute);
    SetStatus(QStringLiteral("Auto Save: ") + QFileInfo(path).fileName(), Status::Info, Source::AutoSave);
    return true;
}

void TForm1::EndAutoSave(const std::string& failure) {
    if (!autoSaver_) {
        return; // ended already, and said so
    }
    const QString name = QFileInfo(QString::fromStdString(autoSaver_->Path())).fileName();
    std::string error = autoSaver_->Stop(RxMemo->Store(), kAutoSaveFinishLimit);
    if (error.empty()) {
        error = failure;
    }
    autoSaver_.reset();
    AutoSave->setToolTip(QString());
    const QSignalBlocker quiet(AutoSave);
    AutoSave->setChecked(false);
    if (error.empty()) {
        SetStatus(QStringLiteral("Auto Save closed ") + name, Status::Info, Source::AutoSave);
    } else {
        SetStatus(QStringLiteral("Auto Save stopped: ") + QString::fromStdString(error), Status::Problem,
                  Source::AutoSave);
    }
}

} // namespace lintrel::terminal
