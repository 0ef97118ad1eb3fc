/*
 * Adds bytes to a plain text document, within its last line or as a new one. Both ways choose the
 * place by EndsWithBreak and finish in InsertAt, which also moves the caret.
 */
#include "RxMemo.h"

#include "Ansi.h"

#include <QTextBlock>

namespace lintrel::terminal {

TRxMemo::TRxMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

bool TRxMemo::EndsWithBreak() const {
    const QTextDocument* doc = document();
    // A block's length counts its separator, so 1 means an empty last block; the count rules out
    // an empty document.
    return doc->blockCount() > 1 && doc->lastBlock().length() == 1;
}

void TRxMemo::InsertAt(QTextCursor& cursor, std::string_view bytes) {
    cursor.insertText(BytesToDocumentText(bytes));
    setTextCursor(cursor); // the caret after the text, no selection
    ensureCursorVisible();
}

void TRxMemo::ExtendLastLine(std::string_view bytes) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (EndsWithBreak()) {
        cursor.movePosition(QTextCursor::PreviousCharacter);
    }
    InsertAt(cursor, bytes);
}

void TRxMemo::AddLine(std::string_view bytes) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    std::string line;
    // EndsWithBreak is false for an empty document, which would otherwise start with a blank line.
    if (document()->isEmpty() || EndsWithBreak()) {
        line = std::string(bytes) + "\r\n";
    } else {
        line = "\r\n" + std::string(bytes);
    }
    InsertAt(cursor, line);
}

std::string TRxMemo::Bytes() const {
    return DocumentTextToBytes(document()->toRawText());
}

} // namespace lintrel::terminal
