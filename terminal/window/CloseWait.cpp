// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/CloseWait.h"

#include "terminal/text/Conversions.h"

#include <QPushButton>
#include <QWidget>

namespace lintrel::terminal {

namespace {
QString Grouped(std::uint64_t n) {
    return QString::fromStdString(GroupedDigits(n));
}
} // namespace

TCloseWait::TCloseWait(QWidget* window, std::function<Unwritten()> unwritten, std::function<void()> discard)
    : QObject(window), window_(window), unwritten_(std::move(unwritten)), drop_(std::move(discard)) {
    tick_.setInterval(kEveryMs);
    connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
}

bool TCloseWait::MayClose() {
    if (mayClose_ || unwritten_().Files.isEmpty()) {
        return true;
    }
    if (!tick_.isActive()) {
        waited_.start();
        tick_.start();
    }
    if (box_) {
        box_->raise();
        box_->activateWindow();
    }
    return false;
}

void TCloseWait::Tick() {
    const Unwritten left = unwritten_();
    if (left.Files.isEmpty()) {
        Close(false);
        return;
    }
    if (!box_ && waited_.elapsed() < kQuietMs) {
        return;
    }
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Auto Save"), QString(),
                               QMessageBox::NoButton, window_);
        discard_ = box_->addButton(QStringLiteral("Discard and close"), QMessageBox::DestructiveRole);
        keep_ = box_->addButton(QStringLiteral("Keep the window open"), QMessageBox::RejectRole);
        box_->setEscapeButton(keep_);
        box_->setDefaultButton(keep_);
        // However the box goes (a button, Esc, its title bar), only Discard closes.
        connect(box_, &QDialog::finished, this, [this] {
            if (box_ && box_->clickedButton() == discard_) {
                Close(true);
            } else {
                StopWaiting();
            }
        });
        box_->open();
    }
    const QString files = left.Files.join(QStringLiteral(" and "));
    box_->setText(
        (left.Bytes == 0
             ? QStringLiteral("The disk has taken every byte of %1 but has not completed it yet.").arg(files)
             : QStringLiteral("The disk has not taken the last %1 bytes of %2 yet.")
                   .arg(Grouped(left.Bytes), files)) +
        QStringLiteral("\n\nThe window closes once the disk is done; discarded, what it lacks is lost."));
}

void TCloseWait::StopWaiting() {
    tick_.stop();
    if (box_) {
        // Disconnected first, so the box going away is not taken for the user's answer.
        disconnect(box_, nullptr, this, nullptr);
        box_->hide();
        box_->deleteLater();
    }
}

void TCloseWait::Close(bool discard) {
    StopWaiting();
    if (discard) {
        drop_();
    }
    // Set before close(), whose close event asks MayClose again and must now be let through.
    mayClose_ = true;
    window_->close();
}

} // namespace lintrel::terminal
