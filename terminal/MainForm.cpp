#include "MainForm.h"

#include "Ansi.h"
#include "Application.h"
#include "Conversions.h"
#include "LogFile.h"
#include "Render.h"
#include "SystemLocale.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <chrono>
#include <cstring>
#include <ctime>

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

    PortStatus = Place(new QLabel(this), 537, 278, 90, 78, akTop | akRight);
    PortStatus->setWordWrap(true);
    PortStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PortStatus->setStyleSheet(QStringLiteral("color: #b00000"));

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
    comm_->OnReceiveData = [this](serial::TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
        Comm1ReceiveData(sender, buffer, length);
    };
    comm_->OnRequestHangup = [this](serial::TComm* sender) { Comm1RequestHangup(sender); };

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    FormCreate();
}

TForm1::~TForm1() {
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
    const std::vector<PortInfo> ports = services_.Ports->Ports();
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
    } else if (ports.empty()) {
        ComPort->setEditText(QStringLiteral("None"));
    } else {
        ComPort->setEditText(QString::fromStdString(ports.front().Name));
    }
    UpdatePortTip();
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
        const QString baudText = BaudRate->currentText();
        const auto baud = ParseInteger(TextToBytes(baudText));
        if (!baud) {
            throw EConvertError(NotAnIntegerMessage(baudText.toStdString()));
        }
        comm_->SetBaudRate(*baud);
        comm_->Open();
        PortIsOpen = true;
        OpenPort->setText(QStringLiteral("Close"));
        PortStatus->clear();
    } else {
        PortIsOpen = false;
        comm_->Close();
        OpenPort->setText(QStringLiteral("Open"));
    }
}

void TForm1::Comm1RequestHangup(serial::TComm*) {
    if (!PortIsOpen) {
        return;
    }
    PortIsOpen = false;
    comm_->Close();
    OpenPort->setText(QStringLiteral("Open"));
    PortStatus->setText(QStringLiteral("The port stopped working and was closed."));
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
    RxMemo->clear();
}

void TForm1::ClearTxClick() {
    TxMemo->clear();
}

void TForm1::Comm1ReceiveData(serial::TComm*, const std::uint8_t* Buffer, std::uint16_t BufferLength) {
    std::memcpy(RxStage.data(), Buffer, BufferLength);
    RxStageLength = BufferLength;
    const std::string_view chunk(reinterpret_cast<const char*>(RxStage.data()), RxStageLength);

    if (RxClock->isChecked()) {
        std::string date, time;
        ReadClock(date, time);
        RxMemo->AddLine(ClockHeader(TextToBytes(QString::fromStdString(date)),
                                    TextToBytes(QString::fromStdString(time))));
    }
    RxMemo->ExtendLastLine(RenderChunk(chunk, HexToASCII->isChecked()));
    if (ShowRxHex->isChecked()) {
        std::string hex = HexPairs(chunk);
        hex += kCrLf;
        RxMemo->AddLine(hex);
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
    const QString proposed = QDir(services_.ProgramDirectory).filePath(name);
    const QString chosen = services_.AskSaveFileName(this, proposed);
    if (chosen.isEmpty()) {
        return;
    }
    SaveLogFile(QFile::encodeName(chosen).toStdString(), RxMemo->Bytes(), chosen.toStdString());
}

} // namespace lintrel::terminal
