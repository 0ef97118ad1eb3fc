// SPDX-License-Identifier: GPL-3.0-or-later
// A main window with its system services replaced: a fixed port list,
// clock and locale, a save dialog that answers by itself, and error boxes
// that are recorded instead of shown.
#pragma once

#include "../support/Patience.h"
#include "terminal/window/Application.h"
#include "terminal/window/MainForm.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <ostream>

// A QString in a failure as its text, not as its UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace lintrel::test {

using namespace terminal;

class FakePorts : public PortSource {
public:
    std::vector<PortInfo> List;
    std::vector<PortInfo> Ports() override { return List; }
};

inline TApplication* App() {
    return static_cast<TApplication*>(qApp);
}

inline std::string ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A chunk as the reader posts it, read at `readAt`: through the component's
// notification procedure into the window's handler.
inline void Deliver(TForm1& form, const std::string& chunk,
                    std::chrono::system_clock::time_point readAt = std::chrono::system_clock::now()) {
    serial::Notification n{
        serial::WM_COMM_RXDATA,
        static_cast<std::uint32_t>(chunk.size()),
        0,
        serial::CopyBlock(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
        0,
        readAt};
    form.Comm1().NotifyWndProc(n);
}

// The reader's time of a read at a local date and time.
inline std::chrono::system_clock::time_point ReadAt(const QDateTime& local) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

struct Box {
    QString Title, Text;
};

struct WindowRig {
    explicit WindowRig(std::vector<PortInfo> ports = {},
                       std::shared_ptr<serial::DeviceLayer> devices = serial::NativeDeviceLayer(),
                       QString programDirectory = QStringLiteral("/opt/lintrel"), QString settingsFile = {},
                       bool makeForm = true) {
        Ports->List = std::move(ports);
        Locale.ShortDateFormat = "yyyy/M/d";
        TForm1Services s;
        s.Devices = std::move(devices);
        s.Ports = Ports;
        s.Locale = [this] { return Locale; };
        s.Now = [this] { return Now; };
        s.AskSaveFileName = [this](QWidget*, const QString& proposed, const QStringList& filters,
                                   int& filter) {
            filter = SaveFilter;
            Filters = filters;
            Proposed = proposed;
            if (DuringDialog) {
                DuringDialog();
            }
            return SaveAs;
        };
        s.ProgramDirectory = programDirectory; // by default, as once installed: not the user's to write
        QDir(Folder.path()).mkpath(QStringLiteral("Documents"));
        s.DocumentsDirectory = Documents();
        s.HomeDirectory = Folder.path();
        s.OpenLogFile = [this](const std::filesystem::path& path, OpenMode mode, std::string& error,
                               bool& exists) {
            return OpenLogFile ? OpenLogFile(path, mode, error, exists)
                               : OpenAppendFile(path, mode, error, exists);
        };
        s.SettingsFile = settingsFile;
        s.TextScale = 1.0; // the designed sizes, whatever this desktop's text
        s.ShowInFileManager = [this](const QString& path) {
            ShownFiles << path;
            return FileManager;
        };
        s.AskSendFileName = [this](QWidget*, const QString&) { return SendFile; };
        App()->ErrorBox = [this](const QString& title, const QString& text) {
            Boxes.push_back({title, text});
            if (DuringBox) {
                DuringBox();
            }
        };
        Services = s;
        if (makeForm) {
            Form = std::make_unique<TForm1>(std::move(s));
            Form->show();
        }
    }
    ~WindowRig() {
        Form.reset();
        App()->ErrorBox = nullptr;
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    std::string Log() const { return Form->RxMemo->Bytes(); }
    // The Auto Save file as Qt spells paths: the window shows it as the system does.
    QString AutoSavePath() const { return QDir::fromNativeSeparators(Form->AutoSavePath()); }
    QString Documents() const { return Folder.filePath(QStringLiteral("Documents")); }
    // Waits for the Save Log under way to end: the file written, or its error box shown.
    bool SaveEnded() {
        return QTest::qWaitFor([&] { return !Form->SavingLog(); }, kPatienceMs);
    }
    // Waits for the status to say that the Auto Save file `name` is complete.
    bool AutoSaveClosed(const QString& name) {
        return QTest::qWaitFor(
            [&] { return Form->PortStatus->Message() == QStringLiteral("Auto Save closed ") + name; },
            kPatienceMs);
    }

    QStringList ShownFiles;  // shown in the file manager
    bool FileManager = true; // whether one answers
    QTemporaryDir Folder;    // the user's own folders, fresh for each window
    std::shared_ptr<FakePorts> Ports = std::make_shared<FakePorts>();
    LocaleSettings Locale;
    QDateTime Now{QDate(2024, 3, 5), QTime(14, 7, 9)};
    QString Proposed;
    QString SaveAs;
    int SaveFilter = 0;  // the choice of kind made in the save dialog
    QStringList Filters; // the kinds it offered
    QString SendFile;    // what the Send File dialog answers
    std::function<void()> DuringDialog;
    std::function<void()> DuringBox;
    std::vector<Box> Boxes;
    // The Auto Save file, where a test scripts one; else the real file system.
    std::function<std::unique_ptr<AppendFile>(const std::filesystem::path&, OpenMode, std::string&, bool&)>
        OpenLogFile;
    std::unique_ptr<TForm1> Form;
    TForm1Services Services; // what the window was made with, for a window of tabs made by the test
};

} // namespace lintrel::test
