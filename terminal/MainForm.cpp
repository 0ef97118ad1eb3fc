/*
 * Runs the terminal window: it lays out the controls, opens and closes the port, shows what
 * arrives and sends what is typed. A received chunk goes from the port component through the stage
 * buffer into the log, and the log's newly final bytes go on to the Auto Save writer. PortIsOpen,
 * waiting_ and connecting_ hold the session's state: a lost port leaves PortIsOpen set while one
 * timer retries the open, and a second timer polls the lines and watches a network connection come
 * up. The Auto Save tail and writer are created and dropped together.
 */
#include "MainForm.h"

#include "Ansi.h"
#include "Application.h"
#include "Conversions.h"
#include "LineSettings.h"
#include "LogFile.h"
#include "Render.h"
#include "SystemLocale.h"
#include "serial/net/NetDevice.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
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
// The window size that the rectangles in the constructor are meant for; resizeEvent shifts and
// stretches the controls by the difference from it.
constexpr int kDesignWidth = 635;
constexpr int kDesignHeight = 445;
// Smaller, and the controls that keep to the bottom edge would run into those
// that keep to the top.
constexpr int kMinimumWidth = 330;
constexpr int kMinimumHeight = 440;
// The most that the 16-bit length passed to SendData can hold.
constexpr std::size_t kMaxBlock = 65535;

// Sized in pixels rather than points, so the text keeps its proportion to the fixed pixel layout
// whatever the screen's resolution.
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
    // The two platforms' calls take the same arguments in opposite order.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    // Taken from the same reading as the seconds, so the two belong to one instant: 12345 ms since
    // the epoch leaves 345.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms)));
}

// An empty answer means that the user cancelled; SaveLogClick then writes nothing.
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
        // Runs before the base class shows the list, so the ports it fills in are the ones the
        // popup displays.
        OnDropDown();
    }
    QComboBox::showPopup();
}

// Gathers what the window takes from the system, so the constructor can be handed another set
// instead. The application object must exist by now, since the program's folder is asked of it.
TForm1Services TForm1Services::System() {
    TForm1Services s;
    s.Devices = serial::NativeDeviceLayer();
    s.Ports = SystemPortSource();
    s.Locale = SystemLocaleSettings;
    s.Now = LocalNow;
    s.AskSaveFileName = DefaultSaveDialog;
    s.ProgramDirectory = QCoreApplication::applicationDirPath();
    s.DocumentsDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return s;
}

// Keeps the design rectangle next to the anchors. resizeEvent works from that rectangle and not
// from the current one, so shifts do not add up over many resizes. A child positioned without this
// call would stay put when the window changes size.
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
    // An editable box completes typed text from its list by default: with COM10 listed, typing
    // COM1 would be extended to COM10.
    ComPort->setCompleter(nullptr);
    // Otherwise Enter would add the typed text to the list, as if the system had reported such a
    // port.
    ComPort->setInsertPolicy(QComboBox::NoInsert);
    ComPort->setFont(PixelFont(font().family(), 13, true));
    ComPort->setEditText(QStringLiteral("COM1"));
    connect(ComPort, &QComboBox::editTextChanged, this, [this] { UpdatePortTip(); });

    BaudRate = Place(new QComboBox(this), 537, 40, 89, 24, akTop | akRight);
    BaudRate->setEditable(true);
    BaudRate->setInsertPolicy(QComboBox::NoInsert);
    // Works on the box's own model, so it also knows the rates that are added further down.
    auto* completer = new QCompleter(BaudRate->model(), BaudRate);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    BaudRate->setCompleter(completer);
    BaudRate->setFont(PixelFont(font().family(), 13, true));
    BaudRate->addItems({"2400", "4800", "9600", "19200", "38400", "57600", "115200"});
    BaudRate->setEditText(QStringLiteral("9600"));
    BaudRate->setToolTip(QString::fromUtf8(kLineSettingsHelp));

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
    PortStatus = Place(new QLabel(this), 537, 272, 90, 27, akTop | akRight);
    PortStatus->setWordWrap(true);
    PortStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LineState = Place(new TLineState(this), 537, 300, 90, 56, akTop | akRight);
    LineState->OnDtr = [this](bool raised) { SetOutputLine(true, raised); };
    LineState->OnRts = [this](bool raised) { SetOutputLine(false, raised); };

    QWidget* order[] = {RxMemo,     TxMemo,   OpenPort, ComPort,  BaudRate, RxClock, ShowRxHex,
                        HexToASCII, AutoSave, SaveLog,  ClearLog, TxButton, ClearTx};
    // Each call links just two controls, so the chain has to be built pair by pair from the front.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    // A handler may throw, as OpenPortClick does for a wrong line setting. RunHandler stands
    // between it and Qt's event loop, which exceptions must not pass through.
    connect(OpenPort, &QPushButton::clicked, this, [this] { RunHandler([this] { OpenPortClick(); }); });
    connect(TxButton, &QPushButton::clicked, this, [this] { RunHandler([this] { TxButtonClick(); }); });
    connect(ClearLog, &QPushButton::clicked, this, [this] { RunHandler([this] { ClearLogClick(); }); });
    connect(ClearTx, &QPushButton::clicked, this, [this] { RunHandler([this] { ClearTxClick(); }); });
    connect(SaveLog, &QPushButton::clicked, this, [this] { RunHandler([this] { SaveLogClick(); }); });
    // toggled also fires when code changes the box, which is why StartAutoSave and AutoSaveFailed
    // block its signals first.
    connect(AutoSave, &QCheckBox::toggled, this,
            [this](bool on) { RunHandler([this, on] { AutoSaveClick(on); }); });
    // Typing in the log shifts the bytes behind the edit, so the tail's offset has to move with
    // them or received text would be skipped or written twice.
    RxMemo->OnUserEdit = [this](std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
        if (autoSaveTail_) {
            autoSaveTail_->Edited(pos, removed, inserted);
        }
    };
    // Runs only while a lost port is waited for: Comm1RequestHangup starts it, and a successful
    // open or a click on Close stops it.
    reconnect_.setInterval(500);
    connect(&reconnect_, &QTimer::timeout, this, [this] { TryReconnect(); });
    // Runs from AfterOpen to ClosePort. Besides the input lines, it is what notices that a network
    // connection has come up.
    linePoll_.setInterval(250);
    connect(&linePoll_, &QTimer::timeout, this, [this] { RefreshInputs(); });
    ComPort->OnDropDown = [this] { RunHandler([this] { ComPortDropDown(); }); };

    // Comm1 with the window's line: 8N1, no flow control, DTR up, RTS down, 20 ms reads.
    comm_ = std::make_unique<serial::TComm>(loop_, services_.Devices);
    // Only a starting value: OpenPortClick sets the name from the box before it opens the port.
    comm_->SetCommName("COM2");
    comm_->SetBaudRate(9600);
    comm_->SetTxContinueOnXoff(false);
    comm_->SetOutx_XonXoffFlow(false);
    comm_->SetInx_XonXoffFlow(false);
    comm_->SetRtsControl(serial::TRtsControl::RtsDisable);
    comm_->SetReadIntervalTimeout(20);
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
    // Comes last, since it fills ComPort and may bring up an error box, which needs the window to
    // be complete.
    FormCreate();
}

// The order matters. Auto Save is finished first, while the log it flushes and the label it
// reports to still exist. The port goes next and explicitly, so that none of its callbacks can
// reach members that are already destroyed.
TForm1::~TForm1() {
    StopAutoSave();
    comm_.reset();
}

// A control anchored to both opposite edges stretches; one anchored only to the right or bottom
// moves; the others stay. In a window 735 wide dw is 100, so RxMemo grows from 518 to 618 and
// OpenPort moves from 537 to 637. In a window smaller than the design the differences are
// negative, hence the lower bound of 0 on the sizes.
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

// With setText the box takes the first port found, as at start-up; without it the user's text
// survives the refill. A failure is thrown only at the end, after the list and the text are in
// place, so the caller's error box appears over a usable list.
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
    // Read before clear(), because emptying and refilling the list changes the edit text as well.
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
        // Only a list that was read without error and is empty means that there are no ports;
        // after a failure that cannot be told.
        ComPort->setEditText(QStringLiteral("None"));
    }
    // Adding the first item can set the text, and so the tip, before that item has its
    // description. Setting the same text again emits no signal, so the tip is worked out once more
    // here.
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

// Opens or closes, depending on PortIsOpen. A wrong setting or a failed open throws before
// PortIsOpen is set, so the button goes on saying Open and the next click tries again.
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
        PortIsOpen = true;
        OpenPort->setText(QStringLiteral("Close"));
        PortStatus->clear();
        AfterOpen();
    } else {
        // Cleared before ClosePort, so that a hangup reported while the port closes is ignored by
        // Comm1RequestHangup.
        PortIsOpen = false;
        // The click may also end the wait for a lost port. The waiting message is then out of date
        // and is cleared, unless ClosePort has just put a note of its own in its place.
        const bool waited = waiting_;
        waiting_ = false;
        reconnect_.stop();
        ClosePort();
        OpenPort->setText(QStringLiteral("Open"));
        if (waited && comm_->CloseNote().empty()) {
            PortStatus->clear();
        }
    }
}

void TForm1::OpenComm() {
    try {
        comm_->Open();
    } catch (const serial::ECommsError&) {
        // The box says what it always said; the status line says why.
        const QString name = QString::fromStdString(comm_->CommName());
        const std::uint32_t error = serial::LastError();
        if (error == serial::kErrorAccessDenied) {
            const QString hint = QString::fromStdString(AccessHint(comm_->CommName()));
            SetStatus(hint.isEmpty() ? name + QStringLiteral(" refused access.") : hint, Status::Problem);
        } else if (error == serial::kErrorSharingViolation) {
            SetStatus(name + QStringLiteral(" is in use by another program."), Status::Problem);
        }
        // Goes on to the click handler, which must not mark the port as open. An error other than
        // the ones tested above leaves the status line as it was.
        throw;
    }
}

// Shared by a first open and a reconnect. Clearing linesKnown_ makes RefreshInputs show the output
// lines from the component's settings once more, since a reopened port starts from those and not
// from what the user last toggled.
void TForm1::AfterOpen() {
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

// Leaves PortIsOpen and waiting_ to the caller, because a click ends the session while a lost port
// only interrupts it.
void TForm1::ClosePort() {
    // Stopped first, so that no beat asks a closed port for its lines.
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

// Tells a connection that failed from a port that was lost. One that never came up ends the
// session, unless the window was already waiting: then it was just another failed retry, and the
// waiting goes on.
void TForm1::Comm1RequestHangup(serial::TComm*) {
    if (!PortIsOpen) {
        return;
    }
    // Link state and reason are taken before ClosePort, as they describe the connection that is
    // about to be closed.
    const serial::LinkState link = comm_->Link();
    const QString name = QString::fromStdString(comm_->CommName());
    const QString reason = QString::fromStdString(link.Reason);
    ClosePort();
    if (!link.EverUp && !waiting_) {
        // It never came up: a plain failure, not a lost port to wait for.
        PortIsOpen = false;
        OpenPort->setText(QStringLiteral("Open"));
        SetStatus(reason.isEmpty() ? QStringLiteral("Cannot connect to ") + name : reason, Status::Problem);
        return;
    }
    // The session goes on: the same port, with the same settings, as soon as it is back.
    waiting_ = true;
    // The narrow label gets only the last part of a path: /dev/ttyUSB0 is shown as ttyUSB0, and
    // the tooltip below has the full name.
    SetStatus(QStringLiteral("Port lost: waiting for %1").arg(QFileInfo(name).fileName()), Status::Problem);
    // Has to follow SetStatus, which sets the tooltip to the label's text.
    PortStatus->setToolTip(
        QStringLiteral("Waiting for %1 to come back: it is tried again twice a second").arg(name) +
        (reason.isEmpty() ? QString() : QStringLiteral("\n") + reason));
    reconnect_.start();
}

void TForm1::TryReconnect() {
    try {
        // Called directly and not through OpenComm, which would put a new message in the status
        // line at every failed try.
        comm_->Open();
    } catch (const std::exception&) {
        return; // not back yet: a missing device fails at once, and quietly
    }
    // Stopped even though a network port may still fail to connect; Comm1RequestHangup starts it
    // again in that case.
    reconnect_.stop();
    AfterOpen();
    // A network port has only begun to connect here. RefreshInputs reports it as reconnected once
    // its link is up.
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

// Runs on each beat of linePoll_, after an open and when the modem lines change. It also ends the
// connecting state, so the message that a network port is up may come up to a quarter of a second
// late.
void TForm1::RefreshInputs() {
    if (connecting_ && comm_->Link().Up) {
        connecting_ = false;
        if (waiting_) {
            Reconnected();
        } else {
            SetStatus(QStringLiteral("Connected to %1").arg(QString::fromStdString(comm_->CommName())),
                      Status::Info);
        }
    }
    std::uint32_t status = 0;
    const bool lines = comm_->GetModemStatus(status);
    // A device that cannot report its lines gives no value, which is different from all lines
    // being low.
    LineState->SetInputs(lines ? std::optional(status) : std::nullopt);
    if (lines && !linesKnown_) {
        // The output lines start as the component's settings have them.
        linesKnown_ = true;
        // Done once per open, so later calls do not overwrite what the user has toggled since. DTR
        // counts as raised for every setting but DtrDisable, RTS only when enabled or under
        // handshake.
        const bool dtr = comm_->DtrControl() != serial::TDtrControl::DtrDisable;
        const bool rts = comm_->RtsControl() == serial::TRtsControl::RtsEnable ||
                         comm_->RtsControl() == serial::TRtsControl::RtsHandshake;
        LineState->SetOutputs(dtr, rts, comm_->RtsControl() == serial::TRtsControl::RtsHandshake);
    }
}

void TForm1::SetOutputLine(bool dtr, bool raised) {
    if (!(dtr ? comm_->SetDtr(raised) : comm_->SetRts(raised))) {
        QToolButton* toggle = dtr ? LineState->Dtr : LineState->Rts;
        // The toggle has already changed when this runs, so a failed call puts it back to where it
        // was.
        toggle->setChecked(!raised);
        SetStatus(QStringLiteral("Could not set ") + toggle->text() + QStringLiteral("."), Status::Problem);
    }
}

void TForm1::SetStatus(const QString& text, Status kind) {
    PortStatus->setText(text);
    PortStatus->setToolTip(text); // the label is small; the tooltip holds it all
    QPalette palette = PortStatus->palette();
    palette.setColor(QPalette::WindowText,
                     kind == Status::Problem ? QColor(0xb0, 0, 0) : QColor(0x1d, 0x5e, 0x20));
    PortStatus->setPalette(palette);
}

void TForm1::TxButtonClick() {
    // The raw text keeps no-break spaces, which toPlainText would turn into ordinary ones.
    const std::string bytes = DocumentTextToBytes(TxMemo->document()->toRawText());
    // Longer than one block: the whole text still goes out, in order.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kMaxBlock) {
        // 100000 bytes go out as one block of 65535 and one of 34465. An empty text sends nothing.
        const std::size_t count = std::min(kMaxBlock, bytes.size() - offset);
        comm_->SendData(reinterpret_cast<const std::uint8_t*>(bytes.data() + offset),
                        static_cast<std::uint16_t>(count));
    }
}

void TForm1::ClearLogClick() {
    // Clearing the log does not shorten the Auto Save file.
    if (autoSaveWriter_) {
        // Has to come before clear(): a final line break held back by the tail would otherwise be
        // missing from the file.
        autoSaveWriter_->Write(autoSaveTail_->Flush(RxMemo->Store()));
    }
    RxMemo->clear();
    if (autoSaveTail_) {
        // Left at its old offset, the tail would give nothing until the emptied log had grown past
        // that point again.
        autoSaveTail_->Restart();
    }
}

void TForm1::ClearTxClick() {
    TxMemo->clear();
}

// Adds up to three things to the log for each chunk, in this order: a clock line, the text itself
// and a line of hex pairs. The switches are read anew each time, so a change applies from the next
// chunk on.
void TForm1::Comm1ReceiveData(serial::TComm*, const std::uint8_t* Buffer, std::uint16_t BufferLength) {
    std::memcpy(RxStage.data(), Buffer, BufferLength);
    RxStageLength = BufferLength;
    // Only a view of the stage buffer, which the next chunk overwrites; it must not be kept beyond
    // this call.
    const std::string_view chunk(reinterpret_cast<const char*>(RxStage.data()), RxStageLength);

    if (RxClock->isChecked()) {
        std::string date, time;
        ReadClock(date, time);
        RxMemo->AddLine(ClockHeader(TextToBytes(QString::fromStdString(date)),
                                    TextToBytes(QString::fromStdString(time))));
    }
    // The text goes in front of the log's final line break, so a line split over two chunks stays
    // one line. This is why the tail holds that break back.
    RxMemo->ExtendLastLine(RenderChunk(chunk, HexToASCII->isChecked()));
    if (ShowRxHex->isChecked()) {
        std::string hex = HexPairs(chunk);
        hex += kCrLf;
        RxMemo->AddLine(hex);
    }
    // Comes after all the additions, so the file receives the clock, text and hex of a chunk in
    // the order in which the log shows them.
    if (autoSaveWriter_) {
        autoSaveWriter_->Write(autoSaveTail_->Advance(RxMemo->Store()));
    }
}

// Asks for the locale at each call instead of keeping it, so the texts follow whatever the service
// returns at the time.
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
    // The path is passed twice: in the file system's encoding for opening the file, and as UTF-8
    // for the error text.
    SaveLogFile(QFile::encodeName(chosen).toStdString(), RxMemo->Bytes(), chosen.toStdString());
    // Reached only if the save did not throw. ProposedAutoSavePath prefers this folder, while the
    // dialog above starts from ProposedFolder every time.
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
    const QFileInfo program(services_.ProgramDirectory);
    return program.isDir() && program.isWritable() ? services_.ProgramDirectory
                                                   : services_.DocumentsDirectory;
}

// Compares the box with the writer, so a call that asks for the state already reached does
// nothing.
void TForm1::AutoSaveClick(bool checked) {
    if (checked && !autoSaveWriter_) {
        StartAutoSave(ProposedAutoSavePath(), OpenMode::CreateNew);
    } else if (!checked && autoSaveWriter_) {
        // Taken now, because StopAutoSave clears the path.
        const QString name = QFileInfo(autoSavePath_).fileName();
        // On an error StopAutoSave has already set the status line, and the closing message must
        // not cover it.
        if (StopAutoSave()) {
            SetStatus(QStringLiteral("Auto Save closed ") + name, Status::Info);
        }
    }
}

bool TForm1::AutoSaveInto(const QString& path) {
    return StartAutoSave(path, OpenMode::Append);
}

// Opens the file first and touches the window's state only when that worked, so a failure leaves
// no half-started Auto Save behind. Expects that no writer is running, as AutoSaveClick checks.
bool TForm1::StartAutoSave(const QString& proposed, OpenMode mode) {
    QString path = proposed;
    std::string error;
    bool exists = false;
    std::unique_ptr<AppendFile> file;
    // Never over an existing file: a second Auto Save in the same second gets a name of its own.
    for (int n = 2; !file && n < 1000; ++n) {
        file = OpenAppendFile(std::filesystem::path(path.toStdU16String()), mode, error, exists);
        // Another name helps only where this one is taken; any other failure ends the tries and is
        // reported below.
        if (!exists) {
            break;
        }
        const QFileInfo info(proposed);
        // Built from the proposed name and not from the last try: log.txt is followed by log
        // (2).txt and then log (3).txt.
        path = info.dir().filePath(info.completeBaseName() + QStringLiteral(" (%1).").arg(n) + info.suffix());
    }
    // setChecked would otherwise emit toggled and run AutoSaveClick from inside this method.
    const QSignalBlocker quiet(AutoSave);
    if (!file) {
        AutoSave->setChecked(false);
        SetStatus(QStringLiteral("Auto Save cannot write %1: %2").arg(path, QString::fromStdString(error)),
                  Status::Problem);
        return false;
    }
    // Starts at the log's present end, so text received before Auto Save was switched on does not
    // go into the file.
    autoSaveTail_ = std::make_unique<AutoSaveTail>(RxMemo->Store());
    autoSaveWriter_ = std::make_unique<LogWriter>(std::move(file), [this](const std::string& message) {
        // The handler runs on the writer's thread, which may not touch widgets, and AutoSaveFailed
        // joins that very thread. The queued call moves the work to the window's thread, and Qt
        // drops it if the window is gone by then.
        QMetaObject::invokeMethod(
            this, [this, message] { AutoSaveFailed(message); }, Qt::QueuedConnection);
    });
    autoSavePath_ = QFileInfo(path).absoluteFilePath();
    lastSaveFolder_ = QFileInfo(path).absolutePath();
    AutoSave->setChecked(true);
    AutoSave->setToolTip(QStringLiteral("Saving the log to ") + autoSavePath_);
    SetStatus(QStringLiteral("Auto Save: ") + QFileInfo(path).fileName(), Status::Info);
    return true;
}

// True when nothing was running or all bytes reached the file. Leaves the check box alone, since
// its callers are the box's own handler and the destructor.
bool TForm1::StopAutoSave() {
    if (!autoSaveWriter_) {
        return true;
    }
    autoSaveWriter_->Write(autoSaveTail_->Flush(RxMemo->Store()));
    // Waits for the writer's thread, so this is a point where the window does wait for the disk.
    const std::string error = autoSaveWriter_->Finish();
    autoSaveWriter_.reset();
    autoSaveTail_.reset();
    autoSavePath_.clear();
    AutoSave->setToolTip(QString());
    if (!error.empty()) {
        SetStatus(QStringLiteral("Auto Save stopped: ") + QString::fromStdString(error), Status::Problem);
    }
    return error.empty();
}

void TForm1::AutoSaveFailed(const std::string& message) {
    // The queued message can arrive after StopAutoSave has finished the writer and shown the same
    // error.
    if (!autoSaveWriter_) {
        return; // already stopped, and said so
    }
    // Its result is the error already given in message. What was queued after that error is
    // dropped.
    autoSaveWriter_->Finish();
    autoSaveWriter_.reset();
    autoSaveTail_.reset();
    autoSavePath_.clear();
    AutoSave->setToolTip(QString());
    const QSignalBlocker quiet(AutoSave);
    AutoSave->setChecked(false);
    SetStatus(QStringLiteral("Auto Save stopped: ") + QString::fromStdString(message), Status::Problem);
}

} // namespace lintrel::terminal
