// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/SendBar.h"

#include "terminal/window/FlowLayout.h"
#include "terminal/window/MenuKeys.h"

#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QSpinBox>

namespace lintrel::terminal {

namespace {
// Builds a bar with two stacked pages: the choices for sending (text form, ending, keys, break,
// file, commands) and the progress of a running transfer. It sends nothing itself: clicks and
// toggles go out through callbacks such as OnBreak and OnSendFile, each tested when its signal
// fires, so one that is not set is skipped. Most settings live in the widgets and are read back
// from them on request, while the break length and the pacing have their own fields, with the
// menus and tooltips updated to match. ShowTransfer, ShowProgress and EndTransfer are the calls
// that run the progress page, in that order.
constexpr std::uint32_t kBreakLengths[] = {100, 250, 500, 1000, 2000};

QToolButton* MenuButton(QWidget* parent, const QString& text, QToolButton::ToolButtonPopupMode mode) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setPopupMode(mode);
    button->setMenu(new QMenu(button));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    OpenMenuByKeys(button);
    return button;
}
} // namespace

TSendBar::TSendBar(QWidget* parent) : QWidget(parent) {
    pages_ = new QStackedWidget(this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);

    auto* choices = new QWidget(pages_);
    auto* row = new TFlowLayout(choices, 4);
    row->setContentsMargins(9, 2, 9, 2);
    choices_ = row;

    FormBox = new QComboBox(choices);
    FormBox->addItems({"Text", "Text with escapes", "Hex"});
    FormBox->setToolTip("How the transmit box's text becomes bytes:\n"
                        "Text: as it stands\n"
                        "Text with escapes: \\r \\n \\t \\0 \\e (ESC) \\\\ and \\xHH\n"
                        "Hex: 01 03 00 0A, 01030000, 0x01,0x03 (spaces, commas, 0x)");
    EndingBox = new QComboBox(choices);
    EndingBox->addItems({"No ending", "+CR", "+LF", "+CR LF"});
    EndingBox->setToolTip("What Tx (and Enter, when it sends) appends to the text");
    EnterSends = new QCheckBox("Enter sends", choices);
    EnterSends->setToolTip("Enter sends the text (Shift+Enter starts a new line).\n"
                           "Ctrl+Enter always sends; Ctrl+Up and Ctrl+Down walk through what was sent.");

    KeysToDevice = MenuButton(choices, "Keys to device", QToolButton::MenuButtonPopup);
    KeysToDevice->setCheckable(true);
    KeysToDevice->setToolTip("Keys typed into the receive log go to the device at once\n"
                             "(Ctrl+C as 03, arrows as VT100 sequences, paste with Ctrl+Shift+V;\n"
                             "Ctrl+Shift+C copies, Ctrl+Shift+F finds)");
    QMenu* keys = KeysToDevice->menu();
    enterKey_ = new QActionGroup(this);
    for (const auto& [label, ending] : {std::pair{"Enter sends CR", LineEnding::Cr},
                                        {"Enter sends LF", LineEnding::Lf},
                                        {"Enter sends CR LF", LineEnding::CrLf}}) {
        QAction* a = keys->addAction(label);
        a->setCheckable(true);
        a->setData(static_cast<int>(ending));
        a->setChecked(ending == LineEnding::Cr);
        enterKey_->addAction(a);
    }
    keys->addSeparator();
    backspaceDel_ = keys->addAction("Backspace sends 7F (DEL)");
    backspaceDel_->setCheckable(true);
    localEcho_ = keys->addAction("Local echo (show what is sent in the log)");
    localEcho_->setCheckable(true);
    connect(KeysToDevice, &QToolButton::toggled, this, [this](bool on) {
        if (OnKeysToDevice) {
            OnKeysToDevice(on);
        }
    });

    BreakButton = MenuButton(choices, "Break", QToolButton::MenuButtonPopup);
    breakLengths_ = new QActionGroup(this);
    for (const std::uint32_t ms : kBreakLengths) {
        QAction* a = BreakButton->menu()->addAction(ms < 1000 ? QString("%1 ms").arg(ms)
                                                              : QString("%1 s").arg(ms / 1000));
        a->setCheckable(true);
        a->setData(ms);
        breakLengths_->addAction(a);
    }
    connect(breakLengths_, &QActionGroup::triggered, this,
            [this](QAction* a) { SetBreakMs(a->data().toUInt()); });
    SetBreakMs(250);
    connect(BreakButton, &QToolButton::clicked, this, [this] {
        if (OnBreak) {
            OnBreak();
        }
    });

    SendFileButton = MenuButton(choices, "Send File...", QToolButton::MenuButtonPopup);
    SendFileButton->setToolTip("Send a file's bytes as they are; the arrow offers XMODEM and YMODEM");
    const char* ways[] = {"Send File...", "Send with XMODEM...", "Send with XMODEM-1K...",
                          "Send with YMODEM..."};
    for (int way = 0; way < 4; ++way) {
        SendFileButton->menu()->addAction(ways[way], this, [this, way] {
            if (OnSendFile) {
                OnSendFile(way);
            }
        });
    }
    SendFileButton->menu()->addSeparator();
    pacingAction_ = SendFileButton->menu()->addAction("Pacing...", this, [this] { ChoosePacing(); });
    connect(SendFileButton, &QToolButton::clicked, this, [this] {
        if (OnSendFile) {
            OnSendFile(0);
        }
    });

    CommandsButton = new QToolButton(choices);
    CommandsButton->setText("Commands");
    CommandsButton->setCheckable(true);
    CommandsButton->setToolTip("Saved commands, sent with a click or F1 to F12");
    connect(CommandsButton, &QToolButton::toggled, this, [this](bool on) {
        if (OnCommands) {
            OnCommands(on);
        }
    });

    for (QWidget* w : std::initializer_list<QWidget*>{FormBox, EndingBox, EnterSends, KeysToDevice,
                                                      BreakButton, SendFileButton, CommandsButton}) {
        row->addWidget(w);
    }
    pages_->addWidget(choices);

    auto* progress = new QWidget(pages_);
    progressPage_ = progress;
    auto* progressRow = new QHBoxLayout(progress);
    progressRow->setContentsMargins(9, 2, 9, 2);
    Progress = new QProgressBar(progress);
    Progress->setTextVisible(false);
    Progress->setFixedWidth(160);
    ProgressLabel = new QLabel(progress);
    CancelButton = new QPushButton("Cancel", progress);
    CancelButton->setToolTip("Stop sending the file");
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        if (OnCancel) {
            OnCancel();
        }
    });
    progressRow->addWidget(Progress);
    progressRow->addWidget(ProgressLabel, 1);
    progressRow->addWidget(CancelButton);
    pages_->addWidget(progress);
    SetPacing({});
}

int TSendBar::heightForWidth(int width) const {
    return std::max(choices_->heightForWidth(width), progressPage_->sizeHint().height());
}

QMenu* TSendBar::KeysMenu() const {
    return KeysToDevice->menu();
}

QMenu* TSendBar::BreakMenu() const {
    return BreakButton->menu();
}

QMenu* TSendBar::SendFileMenu() const {
    return SendFileButton->menu();
}

TxForm TSendBar::Form() const {
    return static_cast<TxForm>(FormBox->currentIndex());
}

void TSendBar::SetForm(TxForm form) {
    FormBox->setCurrentIndex(static_cast<int>(form));
}

LineEnding TSendBar::Ending() const {
    return static_cast<LineEnding>(EndingBox->currentIndex());
}

void TSendBar::SetEnding(LineEnding ending) {
    EndingBox->setCurrentIndex(static_cast<int>(ending));
}

// With no Enter entry ticked, the ending stays as a fresh KeyOptions has it.
KeyOptions TSendBar::Keys() const {
    KeyOptions options;
    if (const QAction* a = enterKey_->checkedAction()) {
        options.Enter = static_cast<LineEnding>(a->data().toInt());
    }
    options.BackspaceIsDelete = backspaceDel_->isChecked();
    return options;
}

// An ending that none of the three entries carries leaves them all unticked, and Keys() then no
// longer returns it.
void TSendBar::SetKeys(const KeyOptions& options) {
    for (QAction* a : enterKey_->actions()) {
        a->setChecked(a->data().toInt() == static_cast<int>(options.Enter));
    }
    backspaceDel_->setChecked(options.BackspaceIsDelete);
}

bool TSendBar::LocalEchoOn() const {
    return localEcho_->isChecked();
}

void TSendBar::SetLocalEcho(bool on) {
    localEcho_->setChecked(on);
}

// Takes lengths outside the menu too: 300 is kept and shown in the tooltip, with no entry ticked.
void TSendBar::SetBreakMs(std::uint32_t ms) {
    breakMs_ = ms;
    for (QAction* a : breakLengths_->actions()) {
        a->setChecked(a->data().toUInt() == ms);
    }
    BreakButton->setToolTip(
        QString("Hold the line in break for %1 ms (Ctrl+Break); the arrow picks the length").arg(ms));
}

// The pacing is stored as given, but the label calls it paced only with both a unit and a delay. A
// unit of Byte with 5 ms reads "Pacing: 5 ms after each byte...", while Byte with 0 ms reads as
// none.
void TSendBar::SetPacing(Pacing pacing) {
    pacing_ = pacing;
    const bool paced = pacing.Per != Pacing::Unit::None && pacing.DelayMs != 0;
    pacingAction_->setText(paced ? QString("Pacing: %1 ms after each %2...")
                                       .arg(pacing.DelayMs)
                                       .arg(pacing.Per == Pacing::Unit::Byte ? "byte" : "line")
                                 : QString("Pacing: none (for devices without flow control)..."));
}

// Runs a modal dialog filled from pacing_ and hands the result to SetPacing only on OK; Cancel
// leaves everything as it was. The unit's index is cast to and from Pacing::Unit, so the items
// must keep the enum's order.
void TSendBar::ChoosePacing() {
    QDialog dialog(this);
    dialog.setWindowTitle("File pacing");
    auto* form = new QFormLayout(&dialog);
    auto* unit = new QComboBox(&dialog);
    unit->addItems(
        {"None: as fast as the line takes it", "A pause after each byte", "A pause after each line"});
    unit->setCurrentIndex(static_cast<int>(pacing_.Per));
    auto* delay = new QSpinBox(&dialog);
    delay->setRange(1, 10'000);
    delay->setSuffix(" ms");
    // The box starts at 1, so a delay of 0 would turn into 1 ms; 10 ms is offered instead. Delays
    // above 10'000 are cut to that limit.
    delay->setValue(pacing_.DelayMs == 0 ? 10 : static_cast<int>(pacing_.DelayMs));
    form->addRow("Pacing", unit);
    form->addRow("Pause", delay);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() == QDialog::Accepted) {
        SetPacing(
            {static_cast<Pacing::Unit>(unit->currentIndex()), static_cast<std::uint32_t>(delay->value())});
    }
}

// Swaps the choices for the progress page, which puts them out of reach until EndTransfer. Cancel
// only calls OnCancel and does not switch back by itself.
void TSendBar::ShowTransfer(const QString& what) {
    Progress->setRange(0, 1000);
    Progress->setValue(0);
    ProgressLabel->setText(what);
    pages_->setCurrentIndex(1);
}

void TSendBar::ShowProgress(std::uint64_t done, std::uint64_t total, const QString& text) {
    // Scaled to the bar's range of 0 to 1000, multiplying first so that the integer division keeps
    // the fraction: 512 of 2048 bytes gives 250. An empty total shows a full bar and avoids
    // dividing by zero.
    Progress->setValue(total == 0 ? 1000 : static_cast<int>(done * 1000 / total));
    ProgressLabel->setText(text);
}

void TSendBar::EndTransfer() {
    pages_->setCurrentIndex(0);
}

} // namespace lintrel::terminal
