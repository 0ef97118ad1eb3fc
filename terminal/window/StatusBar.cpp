// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/StatusBar.h"

#include "terminal/text/Conversions.h"

#include <QFileInfo>
#include <QResizeEvent>
#include <QStyle>

namespace lintrel::terminal {

namespace {
constexpr int kMarginX = 6;
constexpr int kMarginY = 3;
constexpr int kSpacing = 12;
constexpr int kIcon = 16;
// Narrower than this beside the port's part, the message gets the whole width.
constexpr int kLeastMessageWidth = 260;
constexpr int kLongestFileName = 240;

QColor KindColour(StatusKind kind) {
    switch (kind) {
    case StatusKind::Problem:
        return {0xb0, 0x00, 0x00};
    case StatusKind::Warning:
        return {0x8a, 0x55, 0x00};
    case StatusKind::Info:
        break;
    }
    return {0x1d, 0x5e, 0x20};
}

QString Grouped(std::uint64_t count) {
    return QString::fromStdString(GroupedDigits(count));
}

// A button's text draws "&" as a key's underline: the file's name keeps its own.
QString Mnemonicless(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Status bar"));
    KindIcon = new QLabel(this);
    KindIcon->setFixedSize(kIcon, kIcon);
    MessageLabel = new QLabel(this);
    MessageLabel->setWordWrap(true);
    MessageLabel->setTextFormat(Qt::PlainText); // messages quote what servers and files say: never markup
    MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    MessageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse); // an error's text can be copied
    MessageLabel->setAccessibleName(QStringLiteral("Status"));
    PortLabel = new QLabel(this);
    PortLabel->setAccessibleName(QStringLiteral("Port"));
    CountsLabel = new QLabel(this);
    CountsLabel->setAccessibleName(QStringLiteral("Bytes received and sent"));
    CountsLabel->setToolTip(QStringLiteral("Bytes received (Rx) and sent (Tx) since the port opened"));
    AutoSaveButton = new QToolButton(this);
    AutoSaveButton->setAutoRaise(true);
    AutoSaveButton->setFocusPolicy(Qt::TabFocus);
    AutoSaveButton->setAccessibleName(QStringLiteral("Auto Save file"));
    connect(AutoSaveButton, &QToolButton::clicked, this, [this] {
        if (OnShowFile && !autoSavePath_.isEmpty()) {
            OnShowFile(autoSavePath_);
        }
    });
    // Drawn once: scaling a style's icon takes a pool of threads of its own.
    static constexpr QStyle::StandardPixmap kIcons[] = {
        QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical};
    for (std::size_t i = 0; i < icons_.size(); ++i) {
        icons_[i] = style()->standardIcon(kIcons[i]).pixmap(kIcon, kIcon);
    }
    SetMessage(QString());
    SetPort(QString(), QString());
    SetCounts(0, 0);
    SetAutoSaveFile(QString());
}

QString TStatusBar::KindName(StatusKind kind) {
    switch (kind) {
    case StatusKind::Problem:
        return QStringLiteral("Error");
    case StatusKind::Warning:
        return QStringLiteral("Warning");
    case StatusKind::Info:
        break;
    }
    return QStringLiteral("Note");
}

void TStatusBar::SetMessage(const QString& message, StatusKind kind) {
    message_ = message;
    kind_ = kind;
    MessageLabel->setText(message);
    QPalette palette = MessageLabel->palette();
    palette.setColor(QPalette::WindowText, KindColour(kind));
    MessageLabel->setPalette(palette);
    const QString said = message.isEmpty() ? QString() : KindName(kind) + QStringLiteral(": ") + message;
    MessageLabel->setToolTip(said);
    MessageLabel->setAccessibleDescription(said);
    KindIcon->setPixmap(message.isEmpty() ? QPixmap() : icons_[static_cast<std::size_t>(kind)]);
    KindIcon->setToolTip(message.isEmpty() ? QString() : KindName(kind));
    KindIcon->setAccessibleName(KindIcon->toolTip());
    Changed();
}

void TStatusBar::SetPort(const QString& name, const QString& line, bool waiting) {
    // Asked a few times a second while a port is open: only a change is laid out.
    const QString said = name + QLatin1Char('\n') + line + (waiting ? QStringLiteral("\nw") : QString());
    if (said == portSaid_) {
        return;
    }
    portSaid_ = said;
    if (name.isEmpty()) {
        portText_ = QStringLiteral("No port open");
        PortLabel->setToolTip(QStringLiteral("Pick a port and a baud rate above, then Open"));
    } else {
        portText_ =
            waiting ? QStringLiteral("Waiting for %1").arg(name) : QStringLiteral("%1  %2").arg(name, line);
        PortLabel->setToolTip(
            waiting ? QStringLiteral("%1 was lost; it is opened again at %2 when it is back").arg(name, line)
                    : QStringLiteral("Open: %1 at %2").arg(name, line));
    }
    PortLabel->setText(portText_);
    CountsLabel->setVisible(!name.isEmpty());
    Changed();
}

void TStatusBar::SetCounts(std::uint64_t received, std::uint64_t sent) {
    const QString text = QStringLiteral("Rx %1  Tx %2").arg(Grouped(received), Grouped(sent));
    if (text != CountsLabel->text()) {
        const bool wider = fontMetrics().horizontalAdvance(text) > CountsLabel->width();
        CountsLabel->setText(text);
        if (wider) {
            Changed(); // only when it needs more room: counts change many times a second
        }
    }
}

void TStatusBar::SetAutoSaveFile(const QString& path) {
    autoSavePath_ = path;
    const QString name = QFileInfo(path).fileName();
    autoSaveText_ = QStringLiteral("Auto Save: ") + name;
    AutoSaveButton->setText(
        Mnemonicless(fontMetrics().elidedText(autoSaveText_, Qt::ElideMiddle, kLongestFileName)));
    AutoSaveButton->setToolTip(QStringLiteral("Auto Save writes %1\nClick to show its folder").arg(path));
    AutoSaveButton->setVisible(!path.isEmpty());
    Changed();
}

TStatusBar::Rows TStatusBar::Arranged(int width) const {
    Rows r{};
    const int row = std::max(fontMetrics().height() + 4, kIcon + 2);
    const int icon = message_.isEmpty() ? 0 : kIcon + 4;
    // The port's part, right to left: the file, the counts, the port.
    QWidget* const right[] = {PortLabel, CountsLabel, AutoSaveButton};
    QRect* const rects[] = {&r.Port, &r.Counts, &r.AutoSave};
    // What each part takes whole (what it shows now may be cut to fit).
    const int wanted[] = {fontMetrics().horizontalAdvance(portText_) + 2, CountsLabel->sizeHint().width(),
                          ButtonMargins() +
                              fontMetrics().horizontalAdvance(fontMetrics().elidedText(
                                  autoSaveText_, Qt::ElideMiddle, kLongestFileName)) +
                              2}; // a text's advance is rounded: the room to draw it whole
    int rightWidth = 0;
    for (std::size_t i = 0; i < std::size(right); ++i) {
        if (!right[i]->isHidden()) {
            rightWidth += (rightWidth > 0 ? kSpacing : 0) + wanted[i];
        }
    }
    const int inner = std::max(0, width - 2 * kMarginX);
    const bool oneRow = inner - rightWidth - kSpacing - icon >= kLeastMessageWidth;
    const int messageWidth = std::max(1, oneRow ? inner - rightWidth - kSpacing - icon : inner - icon);
    const int messageHeight = message_.isEmpty() ? 0 : MessageLabel->heightForWidth(messageWidth);
    const int top = std::max(row, messageHeight);
    r.Icon = QRect(kMarginX, kMarginY + (top - kIcon) / 2, kIcon, kIcon);
    r.Message = QRect(kMarginX + icon, kMarginY, messageWidth, top);
    int x = oneRow ? width - kMarginX - rightWidth : kMarginX;
    int y = oneRow ? kMarginY + (top - row) / 2 : kMarginY + (message_.isEmpty() ? 0 : top);
    int rows = 0;
    for (std::size_t i = 0; i < std::size(right); ++i) {
        if (right[i]->isHidden()) {
            continue;
        }
        // Too narrow for them side by side: a part goes on to a row of its own,
        // and one wider than the bar is cut in its middle (its tooltip has it whole).
        int w = wanted[i];
        if (!oneRow && x > kMarginX && x + w > width - kMarginX) {
            x = kMarginX;
            y += row;
            ++rows;
        }
        w = std::max(0, std::min(w, width - kMarginX - x));
        *rects[i] = QRect(x, y, w, row);
        x += w + kSpacing;
    }
    r.Height = oneRow ? kMarginY * 2 + top : kMarginY * 2 + (message_.isEmpty() ? 0 : top) + (rows + 1) * row;
    return r;
}

int TStatusBar::ButtonMargins() const {
    if (buttonMargins_ < 0) {
        // The button's width beside its text's: its frame and padding, measured once.
        const QString was = AutoSaveButton->text();
        AutoSaveButton->setText(QStringLiteral("x"));
        buttonMargins_ = AutoSaveButton->sizeHint().width() -
                         AutoSaveButton->fontMetrics().horizontalAdvance(QStringLiteral("x"));
        AutoSaveButton->setText(was);
    }
    return buttonMargins_;
}

int TStatusBar::heightForWidth(int width) const {
    return Arranged(width).Height;
}

QSize TStatusBar::sizeHint() const {
    return {640, heightForWidth(640)};
}

QSize TStatusBar::minimumSizeHint() const {
    return {0, heightForWidth(width() > 0 ? width() : 640)};
}

void TStatusBar::Arrange() {
    const Rows r = Arranged(width());
    KindIcon->setGeometry(r.Icon);
    KindIcon->setVisible(!message_.isEmpty());
    MessageLabel->setGeometry(r.Message);
    PortLabel->setGeometry(r.Port);
    CountsLabel->setGeometry(r.Counts);
    AutoSaveButton->setGeometry(r.AutoSave);
    // Cut with "…" where the bar gives less than the whole.
    AutoSaveButton->setText(Mnemonicless(fontMetrics().elidedText(
        autoSaveText_, Qt::ElideMiddle, std::min(kLongestFileName, r.AutoSave.width() - ButtonMargins()))));
    PortLabel->setText(fontMetrics().elidedText(portText_, Qt::ElideMiddle, r.Port.width()));
}

void TStatusBar::Changed() {
    Arrange();
    if (OnResized && heightForWidth(width()) != height()) {
        OnResized();
    }
}

void TStatusBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        buttonMargins_ = -1;
    }
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange();
}

} // namespace lintrel::terminal
