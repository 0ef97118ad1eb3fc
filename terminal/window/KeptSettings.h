// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between runs, per user, and how it is read back: a
// damaged file, or one from a newer version, is passed over whole.
#pragma once

#include "terminal/log/Decorate.h"

#include "terminal/send/Commands.h"
#include "terminal/send/Transfer.h"
#include "terminal/send/TxText.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QSettings;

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
};

inline constexpr int kKeptVersion = 1;

// What was kept; none at the first start, or (with `problem` said) when the
// file is damaged or newer.
std::optional<KeptSettings> ReadKept(QSettings& settings, std::string& problem);
void WriteKept(QSettings& settings, const KeptSettings& kept);

} // namespace lintrel::terminal
