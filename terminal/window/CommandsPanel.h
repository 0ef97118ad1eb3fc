// SPDX-License-Identifier: GPL-3.0-or-later
// The saved commands beside the window: one button each (F1 to F12 for the
// first twelve), a repeating one checked while it runs; add, edit, remove,
// reorder, import and export. A command that names a port says so on its
// button; where it goes is the window's to decide.
#pragma once

#include "terminal/send/Commands.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace lintrel::terminal {

class TCommandsPanel : public QWidget {
    Q_OBJECT
public:
    explicit TCommandsPanel(QWidget* parent);
    ~TCommandsPanel() override;
    static constexpr int kWidth = 170;

    const std::vector<SavedCommand>& Commands() const { return commands_; }
    void SetCommands(std::vector<SavedCommand> commands);

    // Sends command `index` as a click does: once, or starts or stops its repeating.
    void Trigger(std::size_t index);
    // Every repeating command stops (the port closed).
    void StopAll();
    // While paused, repeating commands stay on but send nothing (a file is going out).
    void SetPaused(bool paused) { paused_ = paused; }
    bool Running(std::size_t index) const;

    // Sends a command's bytes; false when they could not go (the command then stops repeating).
    std::function<bool(const SavedCommand&)> OnSend;
    // Asks for a file to import from or export to (empty: cancelled); tests replace them.
    std::function<QString(QWidget*, bool save)> AskFile;
    // Shows a problem with a file or a command.
    std::function<void(const QString&)> OnProblem;
    // The user changed the list (added, edited, removed, moved or imported
    // commands); SetCommands does not call it, so panels can share one list.
    std::function<void(const std::vector<SavedCommand>&)> OnChanged;

    // Opens the editor for a new command, or for command `index`.
    void Edit(std::optional<std::size_t> index);

    // Asks for a file and adds its commands to those there are, or writes them all to one.
    void Import();
    void Export();

private:
    void Rebuild();
    void Move(std::size_t index, int by);
    void UserChanged();

    std::vector<SavedCommand> commands_;
    std::vector<std::unique_ptr<QTimer>> repeats_; // one per command; running while it repeats
    std::vector<QPushButton*> buttons_;
    QVBoxLayout* list_;
    bool paused_ = false;
};

} // namespace lintrel::terminal
