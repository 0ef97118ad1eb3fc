// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between runs, per user, and the file it is kept in.
#pragma once

#include "terminal/log/Decorate.h"

#include "terminal/send/Commands.h"
#include "terminal/send/Transfer.h"
#include "terminal/send/TxText.h"
#include "terminal/window/PlotSettings.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace lintrel::terminal {

struct KeptSettings {
    QString Port;
    QString Line;
    bool RxClock = false;
    bool ShowRxHex = false;
    bool HexToAscii = false;
    ViewOptions View;
    bool LineTimes = false;
    bool AutoSaveRaw = false;
    QString LastSaveFolder;
    TxForm Form = TxForm::Text;
    LineEnding Ending = LineEnding::None;
    bool EnterSends = false;
    bool KeysToDevice = false;
    KeyOptions Keys;
    bool LocalEcho = false;
    std::uint32_t BreakMs = 250;
    Pacing FilePacing;
    bool CommandsShown = false;
    std::vector<SavedCommand> Commands;
    std::vector<std::string> History; // texts as the transmit box's bytes
    QByteArray Geometry;
    PlotSettings Plot;
};

// A window of several terminals: the first tab's settings carry the
// window's own (its place, commands and plot); the layout says how the tabs
// are split (see PaneLayout.h).
struct KeptWindow {
    std::vector<KeptSettings> Tabs;
    std::string Layout;
    int Current = 0; // the terminal last used
};

inline constexpr int kKeptVersion = 1;
// A file holds at most this many terminals: more is not settings.
inline constexpr int kMostTabs = 64;

// The file the settings are kept in. At start it is read, or passed over
// whole: one from a newer version is left as it is, and nothing is written
// over it; a damaged one (or one too large to be settings) is set aside
// beside it, and the settings of this run are kept in a new one.
class KeptFile {
public:
    // Settings take a few kilobytes: a file far larger is not theirs, and reading
    // and writing it would hold up the start and the exit for seconds.
    static constexpr qint64 kLargest = 16 * 1024 * 1024;

    explicit KeptFile(QString path) : path_(std::move(path)) {}

    // What was kept: none at the first start, or when the file is passed over;
    // `said` is then the line to tell the user (empty when there is nothing to tell).
    std::optional<KeptSettings> Read(std::string& said);
    // Keeps the settings, unless the file is left alone; `said`: why they could not be kept.
    void Write(const KeptSettings& kept, std::string& said);
    // The same for a window of tabs: a file of one terminal reads as one tab.
    std::optional<KeptWindow> ReadWindow(std::string& said);
    void WriteWindow(const KeptWindow& kept, std::string& said);

private:
    QString path_;
    bool leftAlone_ = false;
};

} // namespace lintrel::terminal
