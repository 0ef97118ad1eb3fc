// SPDX-License-Identifier: GPL-3.0-or-later
// The small status area under the buttons: a message that always fits. A
// message too long for the area is cut at a word and ends with "…"; its
// whole text is the tooltip. Messages say the key part first.
#pragma once

#include <QLabel>

namespace lintrel::terminal {

class TStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit TStatusLabel(QWidget* parent = nullptr);

    void SetMessage(const QString& message);
    void ClearMessage() { SetMessage(QString()); }
    const QString& Message() const { return message_; }

    // The longest start of `message`, cut after a word and ended with "…",
    // that wrapped at `width` fits in `height`. Pure but for the metrics.
    static QString Fitted(const QString& message, const QFontMetrics& metrics, int width, int height);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refit();

    QString message_;
};

} // namespace lintrel::terminal
