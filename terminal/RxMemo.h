// The receive log: a multi-line text box holding 8-bit text with CR LF line
// breaks, changed by received chunks through two operations.
#pragma once

#include <QPlainTextEdit>
#include <string>
#include <string_view>

namespace lintrel::terminal {

class TRxMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TRxMemo(QWidget* parent = nullptr);

    // Insert before the log's final line break, or append.
    void ExtendLastLine(std::string_view bytes);
    // Append after the final break, adding one; or after a new break.
    void AddLine(std::string_view bytes);
    // The whole log, byte for byte.
    std::string Bytes() const;

private:
    bool EndsWithBreak() const;
    void InsertAt(QTextCursor& cursor, std::string_view bytes);
};

} // namespace lintrel::terminal
