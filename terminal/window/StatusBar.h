// SPDX-License-Identifier: GPL-3.0-or-later
// The bar across the bottom of the window. On its left the current message,
// whole, with its kind (an error, a warning, a note): it wraps, and the bar
// grows, rather than cut a word. On its right the port (its name and line,
// or that none is open), the bytes that came and went, and the Auto Save
// file, which shows its folder when clicked. Too narrow for both side by
// side, the port's part goes on a row of its own under the message.
#pragma once

#include "terminal/text/StatusKind.h"

#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

namespace lintrel::terminal {

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void SetMessage(const QString& message, StatusKind kind = StatusKind::Info);
    void ClearMessage() { SetMessage(QString()); }
    const QString& Message() const { return message_; }
    StatusKind Kind() const { return kind_; }
    // "Error", "Warning" or "Note": what a screen reader says before the message.
    static QString KindName(StatusKind kind);

    // The port: its name and its line ("115200 8N1 RTS/CTS") while it is open
    // (or waited for: `waiting`); an empty name when no port is open.
    void SetPort(const QString& name, const QString& line, bool waiting = false);
    void SetCounts(std::uint64_t received, std::uint64_t sent);
    // The Auto Save file being written, or an empty text.
    void SetAutoSaveFile(const QString& path);
    const QString& AutoSaveFile() const { return autoSavePath_; }

    // The height the bar needs at `width`, its message wrapped.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The Auto Save file was clicked: show it.
    std::function<void(const QString& path)> OnShowFile;
    // What the bar shows changed, and so may its height.
    std::function<void()> OnResized;

    QLabel* KindIcon;
    QLabel* MessageLabel;
    QLabel* PortLabel;
    QLabel* CountsLabel;
    QToolButton* AutoSaveButton;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Rows {
        QRect Icon, Message, Port, Counts, AutoSave;
        int Height;
    };
    Rows Arranged(int width) const;
    void Arrange();
    void Changed();
    int ButtonMargins() const;

    QString message_;
    StatusKind kind_ = StatusKind::Info;
    QString autoSavePath_;
    QString portSaid_ = QStringLiteral("?"); // what SetPort was last told
    QString portText_;                       // the port's part, whole
    QString autoSaveText_;                   // the file's part, whole
    mutable int buttonMargins_ = -1;
    std::array<QPixmap, 3> icons_; // by kind
};

} // namespace lintrel::terminal
