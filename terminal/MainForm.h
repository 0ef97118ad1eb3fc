// The terminal's one window.
#pragma once

#include "LocaleText.h"
#include "PortList.h"
#include "QtMainLoop.h"
#include "RxMemo.h"
#include "serial/Comm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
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
    std::function<QString(QWidget* parent, const QString& proposed)> AskSaveFileName;
    QString ProgramDirectory;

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
    void SaveLogClick();
    void ComPortDropDown();
    void Comm1ReceiveData(serial::TComm* Sender, const std::uint8_t* Buffer, std::uint16_t BufferLength);
    void Comm1RequestHangup(serial::TComm* Sender);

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
    // Says why the port was closed when the line failed under it.
    QLabel* PortStatus;

    bool PortIsOpen = false;
    serial::TComm& Comm1() { return *comm_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
    struct Anchored {
        QWidget* Widget;
        QRect Design;
        int Anchors;
    };
    template <class W> W* Place(W* widget, int left, int top, int width, int height, int anchors);
    void FillPorts(bool setText);
    void UpdatePortTip();
    // The date text, then the time text, each read from the clock.
    void ReadClock(std::string& date, std::string& time);

    TForm1Services services_;
    QtMainLoop loop_;
    std::unique_ptr<serial::TComm> comm_;
    std::vector<Anchored> anchored_;

    // The last chunk, copied before it is rendered.
    std::array<std::uint8_t, 65536> RxStage{};
    std::uint16_t RxStageLength = 0;
};

} // namespace lintrel::terminal
