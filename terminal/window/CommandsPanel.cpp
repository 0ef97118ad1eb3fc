// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/CommandsPanel.h"

#include "terminal/window/ByteText.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace lintrel::terminal {

namespace {

// Shows a list of saved commands as buttons, sends them on request and repeats those that have a
// period. commands_, buttons_ and repeats_ run in parallel, and the buttons' and timers' handlers
// hold a plain index into them. So each change to the list stops the repeats, alters commands_ and
// then has Rebuild make all buttons and timers anew. Sending, problem messages and the choice of a
// file go through callbacks, and CommandDialog gives back an edited command by value.
QString DefaultAskFile(QWidget* parent, bool save) {
    const QString filter = QStringLiteral("Lintrel commands (*.lcmd);;All files (*)");
    return save ? QFileDialog::getSaveFileName(parent, "Export commands", "commands.lcmd", filter)
                : QFileDialog::getOpenFileName(parent, "Import commands", QString(), filter);
}

QString PortText(const std::string& port) {
    return QFile::decodeName(QByteArray::fromStdString(port));
}

// The editor: label, text, its form and ending, a repeat period and the port it goes to.
class CommandDialog : public QDialog {
public:
    CommandDialog(QWidget* parent, const SavedCommand& command) : QDialog(parent) {
        setWindowTitle(command.Label.empty() ? "New command" : "Edit command");
        auto* form = new QFormLayout(this);
        label_ = new QLineEdit(BytesToText(command.Label), this);
        text_ = new QPlainTextEdit(BytesToDocumentText(command.Text), this);
        text_->setFixedHeight(70);
        text_->setTabChangesFocus(true);
        form_ = new QComboBox(this);
        form_->addItems({"Text", "Text with escapes", "Hex"});
        form_->setCurrentIndex(static_cast<int>(command.Form));
        ending_ = new QComboBox(this);
        ending_->addItems({"No ending", "+CR", "+LF", "+CR LF"});
        ending_->setCurrentIndex(static_cast<int>(command.Ending));
        repeat_ = new QSpinBox(this);
        repeat_->setRange(0, 86'400'000);
        repeat_->setSuffix(" ms");
        repeat_->setSpecialValueText("Once per click");
        repeat_->setValue(static_cast<int>(command.RepeatMs));
        port_ = new QLineEdit(PortText(command.Port), this);
        port_->setPlaceholderText("this tab's port");
        port_->setToolTip("The port the command goes to (ttyUSB1, COM3); empty: the port of the tab it is "
                          "sent from");
        port_->setAccessibleName("Port");
        problem_ = new QLabel(this);
        problem_->setStyleSheet("color: #b00000");
        problem_->setWordWrap(true);
        form->addRow("Label", label_);
        form->addRow("Text", text_);
        form->addRow("Form", form_);
        form->addRow("Ending", ending_);
        form->addRow("Repeat every", repeat_);
        form->addRow("Port", port_);
        form->addRow(problem_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (Check()) {
                accept();
            }
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        form->addRow(buttons);
    }

    SavedCommand Command() const {
        SavedCommand c;
        c.Label = TextToBytes(label_->text());
        c.Text = DocumentTextToBytes(text_->document()->toRawText());
        c.Form = static_cast<TxForm>(form_->currentIndex());
        c.Ending = static_cast<LineEnding>(ending_->currentIndex());
        c.RepeatMs = static_cast<std::uint32_t>(repeat_->value());
        c.Port = QFile::encodeName(port_->text().trimmed()).toStdString();
        return c;
    }

private:
    // Reports the first problem found, in the order label, period, text. Success writes an empty
    // text, which also clears the message of an earlier try. The dialog is accepted only when this
    // returns true.
    bool Check() {
        const SavedCommand c = Command();
        QString problem;
        if (c.Label.empty()) {
            problem = "Give the command a label.";
        } else if (c.RepeatMs != 0 && c.RepeatMs < kMinRepeatMs) {
            // Encoding the command here catches text that does not fit its form, such as bad hex,
            // while the user can still correct it.
            problem = QString("Repeat every %1 ms at the least, or 0 for once per click.").arg(kMinRepeatMs);
        } else if (const auto bytes = CommandBytes(c); const auto* error = std::get_if<TxError>(&bytes)) {
            problem = QString::fromStdString(DescribeTxError(*error));
        }
        problem_->setText(problem);
        return problem.isEmpty();
    }

    QLineEdit* label_;
    QPlainTextEdit* text_;
    QComboBox* form_;
    QComboBox* ending_;
    QSpinBox* repeat_;
    QLineEdit* port_;
    QLabel* problem_;
};

} // namespace

TCommandsPanel::TCommandsPanel(QWidget* parent) : QWidget(parent), AskFile(DefaultAskFile) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 8, 9, 8);
    outer->setSpacing(4);
    auto* title = new QLabel("<b>Commands</b> (F1 to F12)", this);
    outer->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    inner->setStyleSheet("QPushButton { text-align: left; padding: 2px 6px }");
    list_ = new QVBoxLayout(inner);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(3);
    list_->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton("Add...", this);
    add->setToolTip("A new command; right-click a command to edit, move or remove it");
    connect(add, &QPushButton::clicked, this, [this] { Edit(std::nullopt); });
    auto* more = new QPushButton("File", this);
    auto* menu = new QMenu(more);
    menu->addAction("Import...", this, [this] { Import(); });
    menu->addAction("Export...", this, [this] { Export(); });
    more->setMenu(menu);
    more->setToolTip("Import commands from a file, or export them to one");
    more->setAccessibleName("Commands file");
    row->addWidget(add);
    row->addWidget(more);
    outer->addLayout(row);
}

TCommandsPanel::~TCommandsPanel() = default;

void TCommandsPanel::SetCommands(std::vector<SavedCommand> commands) {
    // Repeats of commands the new list still holds go on: another tab's edit
    // of the window's list comes here too.
    std::vector<SavedCommand> repeating;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        if (Running(i)) {
            repeating.push_back(commands_[i]);
        }
    }
    StopAll();
    commands_ = std::move(commands);
    Rebuild();
    for (const SavedCommand& c : repeating) {
        for (std::size_t i = 0; i < commands_.size(); ++i) {
            if (commands_[i] == c && !Running(i)) {
                repeats_[i]->start();
                buttons_[i]->setChecked(true);
                break;
            }
        }
    }
}

void TCommandsPanel::Rebuild() {
    // Built hidden and shown once: each button shown into a visible list has
    // the whole list laid out again, quadratic in the list's length.
    QWidget* inner = list_->parentWidget();
    const bool hidden = inner->isHidden();
    inner->hide();
    // The buttons come first in the list, the stretch last: taken from the
    // end, each removal is a step, not a search.
    for (std::size_t i = buttons_.size(); i-- > 0;) {
        delete list_->takeAt(static_cast<int>(i));
        buttons_[i]->hide();
        buttons_[i]->deleteLater(); // it may be the one whose menu asked for this
    }
    buttons_.clear();
    repeats_.clear();
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const SavedCommand& c = commands_[i];
        QString text = BytesToText(c.Label);
        if (i < 12) {
            text = QString("F%1  ").arg(i + 1) + text;
        }
        QString tip = BytesToText(c.Text);
        if (!c.Port.empty()) {
            // On a line of its own: beside the label it would widen the narrow panel.
            text += QString::fromUtf8("\n\u2192 ") + PortText(c.Port);
            tip += "\nGoes to " + PortText(c.Port);
        }
        if (c.RepeatMs != 0) {
            tip += QString("\nRepeats every %1 ms until clicked again").arg(c.RepeatMs);
        }
        auto* button = new QPushButton(text, inner);
        button->setCheckable(c.RepeatMs != 0);
        button->setToolTip(tip);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QPushButton::clicked, this, [this, i] { Trigger(i); });
        connect(button, &QPushButton::customContextMenuRequested, this, [this, i, button](const QPoint& at) {
            QMenu menu(this);
            menu.addAction("Edit...", this, [this, i] { Edit(i); });
            menu.addAction("Move up", this, [this, i] { Move(i, -1); })->setEnabled(i > 0);
            menu.addAction("Move down", this, [this, i] { Move(i, 1); })
                ->setEnabled(i + 1 < commands_.size());
            menu.addSeparator();
            menu.addAction("Remove", this, [this, i] {
                StopAll();
                commands_.erase(commands_.begin() + static_cast<std::ptrdiff_t>(i));
                Rebuild();
                UserChanged();
            });
            menu.exec(button->mapToGlobal(at));
        });
        list_->insertWidget(static_cast<int>(i), button);
        buttons_.push_back(button);
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(static_cast<int>(std::max(c.RepeatMs, kMinRepeatMs)));
        connect(timer.get(), &QTimer::timeout, this, [this, i] {
            if (paused_) {
                return;
            }
            if (!OnSend || !OnSend(commands_[i])) {
                repeats_[i]->stop();
                buttons_[i]->setChecked(false);
            }
        });
        repeats_.push_back(std::move(timer));
    }
    if (!hidden) {
        inner->show();
    }
}

// An index past the end does nothing, so a key for the twelfth command is harmless when there are
// five. A repeating command that runs is stopped; otherwise the command is sent at once and, if it
// repeats, its timer is started.
void TCommandsPanel::Trigger(std::size_t index) {
    if (index >= commands_.size()) {
        return;
    }
    const SavedCommand& c = commands_[index];
    QTimer& repeat = *repeats_[index];
    if (c.RepeatMs != 0 && repeat.isActive()) {
        repeat.stop();
        buttons_[index]->setChecked(false);
        return;
    }
    // The first send happens now and the next one a full period later. With no OnSend set this
    // counts as not sent.
    const bool sent = OnSend && OnSend(c);
    if (c.RepeatMs != 0) {
        if (sent) {
            repeat.start();
        }
        // A click has already toggled a checkable button, while a direct call has not. Setting the
        // state from the result makes both agree with the timer, and a failed send leaves the
        // button unchecked.
        buttons_[index]->setChecked(sent);
    }
}

// Rebuild keeps repeats_ and buttons_ equally long, so one index serves both.
void TCommandsPanel::StopAll() {
    for (std::size_t i = 0; i < repeats_.size(); ++i) {
        repeats_[i]->stop();
        buttons_[i]->setChecked(false);
    }
}

bool TCommandsPanel::Running(std::size_t index) const {
    return index < repeats_.size() && repeats_[index]->isActive();
}

void TCommandsPanel::Edit(std::optional<std::size_t> index) {
    CommandDialog dialog(this, index ? commands_[*index] : SavedCommand{});
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    StopAll();
    if (index) {
        commands_[*index] = dialog.Command();
    } else {
        commands_.push_back(dialog.Command());
    }
    Rebuild();
    UserChanged();
}

void TCommandsPanel::Move(std::size_t index, int by) {
    const auto to = static_cast<std::ptrdiff_t>(index) + by;
    if (to < 0 || static_cast<std::size_t>(to) >= commands_.size()) {
        return;
    }
    StopAll();
    std::swap(commands_[index], commands_[static_cast<std::size_t>(to)]);
    Rebuild();
    UserChanged();
}

void TCommandsPanel::UserChanged() {
    if (OnChanged) {
        OnChanged(commands_);
    }
}

void TCommandsPanel::Import() {
    const QString path = AskFile(this, false);
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        OnProblem(QString("Cannot import %1: %2").arg(path, file.errorString()));
        return;
    }
    // One byte past the bound tells a file that is too long; nothing more is read.
    const QByteArray bytes = file.read(static_cast<qint64>(kMostCommandsFileBytes) + 1);
    auto read = CommandsFromFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (const auto* wrong = std::get_if<std::string>(&read)) {
        OnProblem(QString("Cannot import %1: %2").arg(path, QString::fromStdString(*wrong)));
        return;
    }
    auto& imported = std::get<std::vector<SavedCommand>>(read);
    if (commands_.size() + imported.size() > kMostCommands) {
        OnProblem(QString("Cannot import %1: its %2 commands and the %3 there are make more than the %4 "
                          "the panel holds")
                      .arg(path)
                      .arg(imported.size())
                      .arg(commands_.size())
                      .arg(kMostCommands));
        return;
    }
    // Imported commands join those there are.
    auto all = commands_;
    all.insert(all.end(), std::make_move_iterator(imported.begin()), std::make_move_iterator(imported.end()));
    SetCommands(std::move(all));
    UserChanged();
}

void TCommandsPanel::Export() {
    const QString path = AskFile(this, true);
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    const std::string text = CommandsToFile(commands_);
    // The tests run in order and stop at the first failure. The flush is part of them because
    // QFile buffers its writes, so a full disk may show only then.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush()) {
        OnProblem(QString("Cannot export to %1: %2").arg(path, file.errorString()));
    }
}

} // namespace lintrel::terminal
