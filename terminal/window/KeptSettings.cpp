// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/KeptSettings.h"

#include "terminal/window/ByteText.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace lintrel::terminal {

namespace {

// Loads and stores the program's settings in an INI file without destroying one it cannot use.
// Parse checks the values strictly, and the helpers throw Damaged at the first bad one, so
// settings are taken whole or not at all. KeptFile::Read moves a damaged file aside; where a file
// is unreadable, newer or cannot be moved, it sets leftAlone_, which makes a later Write do
// nothing. Read therefore has to come before Write on the same object.
struct Damaged {
    std::string What;
};

// A missing key gives the fallback, but a key that is there must hold exactly true or false; 1 or
// yes counts as damage.
bool Bool(const QSettings& s, const char* key, bool fallback) {
    const QVariant v = s.value(key);
    if (!v.isValid()) {
        return fallback;
    }
    const QString text = v.toString();
    if (text != "true" && text != "false") {
        throw Damaged{std::string(key) + " is neither true nor false"};
    }
    return text == "true";
}

// Both bounds are allowed values. Text that is not an unsigned number, such as -5, fails the
// conversion and is damage too; it is not pulled into the range.
std::uint32_t Number(const QSettings& s, const char* key, std::uint32_t fallback, std::uint32_t low,
                     std::uint32_t high) {
    const QVariant v = s.value(key);
    if (!v.isValid()) {
        return fallback;
    }
    bool ok = false;
    const uint n = v.toString().toUInt(&ok);
    if (!ok || n < low || n > high) {
        throw Damaged{std::string(key) + " is out of range"};
    }
    return n;
}

// fromName must return something like an optional, empty for a name it does not know.
template <class T, class F> T Named(const QSettings& s, const char* key, T fallback, F fromName) {
    const QVariant v = s.value(key);
    if (!v.isValid()) {
        return fallback;
    }
    const auto value = fromName(v.toString().toStdString());
    if (!value) {
        throw Damaged{std::string(key) + " has an unknown value"};
    }
    return *value;
}

std::optional<PlotAxis> AxisFromName(const std::string& name) {
    if (name == "samples") {
        return PlotAxis::Samples;
    }
    if (name == "seconds") {
        return PlotAxis::Seconds;
    }
    return std::nullopt;
}

const char* AxisName(PlotAxis axis) {
    return axis == PlotAxis::Seconds ? "seconds" : "samples";
}

// Missing from files of the versions before the plot was kept: it then opens as at first.
PlotSettings PlotFrom(const QSettings& s) {
    PlotSettings p;
    if (s.contains("plot/place")) {
        const QVariant place = s.value("plot/place");
        if (place.typeId() != QMetaType::QRect || place.toRect().isEmpty()) {
            throw Damaged{"plot/place is not a place on the screen"};
        }
        p.Place = place.toRect();
    }
    p.XAxis = Named(s, "plot/xAxis", PlotAxis::Samples, AxisFromName);
    p.Span = Number(s, "plot/span", kDefaultSpan[static_cast<int>(p.XAxis)], 1, kLongestSpan);
    p.Keep = Number(s, "plot/keep", PlotModel::kDefaultCapacity, kLeastKeep, kMostKeep);
    if (s.contains("plot/decimalComma")) {
        p.DecimalComma = Bool(s, "plot/decimalComma", false);
    }
    p.Hidden = s.value("plot/hidden").toStringList();
    return p;
}

// What the file holds, or (with `problem` said) why it is damaged; `newer`:
// a newer version of the program wrote it.
// One terminal's own settings, from the group `s` is in.
KeptSettings TabFrom(QSettings& s) {
    KeptSettings k;
    k.Port = s.value("port").toString();
    k.Line = s.value("line").toString();
    k.RxClock = Bool(s, "rxClock", false);
    k.ShowRxHex = Bool(s, "showRxHex", false);
    k.HexToAscii = Bool(s, "hexToAscii", false);
    k.View.Ansi = Bool(s, "view/ansi", false);
    k.View.Utf8 = Bool(s, "view/utf8", false);
    k.View.ShowControls = Bool(s, "view/controlBytes", false);
    k.LineTimes = Bool(s, "view/lineTimes", false);
    k.AutoSaveRaw = Bool(s, "autoSaveRaw", false);
    k.LastSaveFolder = s.value("lastSaveFolder").toString();
    k.Form = Named(s, "send/form", TxForm::Text, FormFromName);
    k.Ending = Named(s, "send/ending", LineEnding::None, EndingFromName);
    k.EnterSends = Bool(s, "send/enterSends", false);
    k.KeysToDevice = Bool(s, "keys/toDevice", false);
    k.Keys.Enter = Named(s, "keys/enter", LineEnding::Cr, EndingFromName);
    k.Keys.BackspaceIsDelete = Bool(s, "keys/backspaceIsDelete", false);
    k.LocalEcho = Bool(s, "keys/localEcho", false);
    k.BreakMs = Number(s, "send/breakMs", 250, 1, 60'000);
    k.FilePacing.Per = static_cast<Pacing::Unit>(Number(s, "file/pacing", 0, 0, 2));
    k.FilePacing.DelayMs = Number(s, "file/pacingMs", 0, 0, 10'000);
    k.CommandsShown = Bool(s, "commands/shown", false);
    for (const QString& text : s.value("send/history").toStringList()) {
        k.History.push_back(TextToBytes(text));
    }
    return k;
}

std::optional<KeptWindow> Parse(QSettings& s, std::string& problem, bool& newer) {
    if (s.status() != QSettings::NoError) {
        problem = "it cannot be read as settings";
        return std::nullopt;
    }
    if (!s.contains("version")) {
        problem = "it has no version";
        return std::nullopt;
    }
    bool ok = false;
    const int version = s.value("version").toString().toInt(&ok);
    if (!ok || version < 1) {
        problem = "its version is not a number";
        return std::nullopt;
    }
    if (version > kKeptVersion) {
        newer = true;
        return std::nullopt;
    }
    try {
        KeptWindow w;
        KeptSettings k = TabFrom(s);
        if (s.contains("commands/list")) {
            const auto commands = CommandsFromFile(TextToBytes(s.value("commands/list").toString()));
            if (const auto* wrong = std::get_if<std::string>(&commands)) {
                throw Damaged{"its commands: " + *wrong};
            }
            k.Commands = std::get<std::vector<SavedCommand>>(commands);
        }
        k.Geometry = s.value("window/geometry").toByteArray();
        k.Plot = PlotFrom(s);
        w.Tabs.push_back(std::move(k));
        const int tabs = static_cast<int>(Number(s, "tabs/count", 1, 1, kMostTabs));
        for (int i = 1; i < tabs; ++i) {
            s.beginGroup(QStringLiteral("tab%1").arg(i + 1));
            w.Tabs.push_back(TabFrom(s));
            s.endGroup();
        }
        w.Current = static_cast<int>(Number(s, "tabs/current", 0, 0, static_cast<std::uint32_t>(tabs - 1)));
        w.Layout = s.value("tabs/layout").toString().toStdString();
        return w;
    } catch (const Damaged& d) {
        problem = d.What;
        return std::nullopt;
    }
}

void PutTab(QSettings& s, const KeptSettings& k) {
    s.setValue("port", k.Port);
    s.setValue("line", k.Line);
    s.setValue("rxClock", k.RxClock);
    s.setValue("showRxHex", k.ShowRxHex);
    s.setValue("hexToAscii", k.HexToAscii);
    s.setValue("view/ansi", k.View.Ansi);
    s.setValue("view/utf8", k.View.Utf8);
    s.setValue("view/controlBytes", k.View.ShowControls);
    s.setValue("view/lineTimes", k.LineTimes);
    s.setValue("autoSaveRaw", k.AutoSaveRaw);
    s.setValue("lastSaveFolder", k.LastSaveFolder);
    s.setValue("send/form", QString::fromUtf8(FormName(k.Form)));
    s.setValue("send/ending", QString::fromUtf8(EndingName(k.Ending)));
    s.setValue("send/enterSends", k.EnterSends);
    s.setValue("send/breakMs", k.BreakMs);
    s.setValue("keys/toDevice", k.KeysToDevice);
    s.setValue("keys/enter", QString::fromUtf8(EndingName(k.Keys.Enter)));
    s.setValue("keys/backspaceIsDelete", k.Keys.BackspaceIsDelete);
    s.setValue("keys/localEcho", k.LocalEcho);
    s.setValue("file/pacing", static_cast<int>(k.FilePacing.Per));
    s.setValue("file/pacingMs", k.FilePacing.DelayMs);
    s.setValue("commands/shown", k.CommandsShown);
    QStringList history;
    for (const std::string& text : k.History) {
        history << BytesToText(text);
    }
    s.setValue("send/history", history);
}

void Put(QSettings& s, const KeptWindow& w) {
    s.clear();
    s.setValue("version", kKeptVersion);
    const KeptSettings& k = w.Tabs.front();
    PutTab(s, k);
    s.setValue("commands/list", BytesToText(CommandsToFile(k.Commands)));
    s.setValue("window/geometry", k.Geometry);
    if (k.Plot.Place) {
        s.setValue("plot/place", *k.Plot.Place);
    }
    s.setValue("plot/xAxis", AxisName(k.Plot.XAxis));
    s.setValue("plot/span", k.Plot.Span);
    s.setValue("plot/keep", k.Plot.Keep);
    if (k.Plot.DecimalComma) {
        s.setValue("plot/decimalComma", *k.Plot.DecimalComma);
    }
    s.setValue("plot/hidden", k.Plot.Hidden);
    // A file of one terminal stays as earlier versions wrote it.
    if (w.Tabs.size() > 1 || !w.Layout.empty()) {
        s.setValue("tabs/count", static_cast<int>(w.Tabs.size()));
        s.setValue("tabs/current", w.Current);
        s.setValue("tabs/layout", QString::fromStdString(w.Layout));
        for (std::size_t i = 1; i < w.Tabs.size(); ++i) {
            s.beginGroup(QStringLiteral("tab%1").arg(i + 1));
            PutTab(s, w.Tabs[i]);
            s.endGroup();
        }
    }
    s.sync();
}

std::string Local(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

} // namespace

std::optional<KeptSettings> KeptFile::Read(std::string& said) {
    auto window = ReadWindow(said);
    if (!window) {
        return std::nullopt;
    }
    return std::move(window->Tabs.front());
}

void KeptFile::Write(const KeptSettings& kept, std::string& said) {
    WriteWindow(KeptWindow{{kept}, {}, 0}, said);
}

std::optional<KeptWindow> KeptFile::ReadWindow(std::string& said) {
    const QFileInfo info(path_);
    if (!info.exists() || (info.isFile() && info.size() == 0)) {
        return std::nullopt; // the first start, or an empty file: nothing to lose
    }
    const std::string where = "lintrel: the settings kept in " + Local(path_);
    if (QFile file(path_); info.isDir() || !file.open(QIODevice::ReadOnly)) {
        // Nothing can be done with it: it is not written over either.
        leftAlone_ = true;
        said = where + " cannot be read (" +
               (info.isDir() ? std::string("it is a folder") : file.errorString().toStdString()) +
               "): started without them; nothing is kept at exit";
        return std::nullopt;
    }
    std::string wrong; // what makes the file unusable; it is then set aside
    if (info.size() > kLargest) {
        wrong =
            "are larger than " + std::to_string(kLargest / (1024 * 1024)) + " MB, too large to be settings";
    } else {
        QSettings s(path_, QSettings::IniFormat);
        std::string problem;
        bool newer = false;
        std::optional<KeptWindow> kept = Parse(s, problem, newer);
        if (newer) {
            leftAlone_ = true;
            said = where +
                   " are from a newer version of Lintrel: started without them; the file is left as it "
                   "is, and nothing is kept at exit";
            return std::nullopt;
        }
        if (problem.empty()) {
            return kept;
        }
        wrong = "are damaged (" + problem + ")";
    }
    // Set aside under a name that no earlier damaged file has taken.
    QString aside = path_ + QStringLiteral(".bad");
    for (int n = 2; QFileInfo::exists(aside) && n <= 99; ++n) {
        aside = path_ + QStringLiteral(".bad") + QString::number(n);
    }
    if (QFileInfo::exists(aside) || !QFile::rename(path_, aside)) {
        leftAlone_ = true;
        said =
            where + " " + wrong + " and cannot be set aside: started without them; nothing is kept at exit";
        return std::nullopt;
    }
    said = where + " " + wrong + ": started without them; the file is kept as " + Local(aside);
    return std::nullopt;
}

void KeptFile::WriteWindow(const KeptWindow& kept, std::string& said) {
    if (leftAlone_ || kept.Tabs.empty()) {
        return;
    }
    QSettings s(path_, QSettings::IniFormat);
    Put(s, kept);
    if (s.status() != QSettings::NoError) {
        said = "lintrel: the settings cannot be kept in " + Local(path_) + ": the file cannot be written";
    }
}

} // namespace lintrel::terminal
