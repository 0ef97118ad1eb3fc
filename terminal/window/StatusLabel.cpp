// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/StatusLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextDocument>

namespace lintrel::terminal {

namespace {
bool Fits(const QString& text, const QFontMetrics& metrics, int width, int height) {
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height() <= height;
}
} // namespace

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextFormat(Qt::PlainText); // messages quote what servers and files say: never markup
}

void TStatusLabel::SetMessage(const QString& message) {
    message_ = message;
    // The whole of it, however little the area shows; as text, like the message.
    setToolTip(Qt::mightBeRichText(message)
                   ? QStringLiteral("<p style='white-space:pre-wrap'>") + message.toHtmlEscaped() + "</p>"
                   : message);
    Refit();
}

QString TStatusLabel::Fitted(const QString& message, const QFontMetrics& metrics, int width, int height) {
    if (message.isEmpty() || Fits(message, metrics, width, height)) {
        return message;
    }
    const QString ellipsis = QStringLiteral("…");
    // Cut after whole words, from the end, until the start and the ellipsis fit.
    QString text = message;
    while (!text.isEmpty()) {
        const qsizetype space = text.lastIndexOf(' ');
        text = space > 0 ? text.left(space) : text.left(text.size() - 1);
        if (Fits(text + ellipsis, metrics, width, height)) {
            return text + ellipsis;
        }
    }
    return ellipsis;
}

void TStatusLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Refit();
}

void TStatusLabel::Refit() {
    setText(Fitted(message_, fontMetrics(), contentsRect().width(), contentsRect().height()));
}

} // namespace lintrel::terminal
