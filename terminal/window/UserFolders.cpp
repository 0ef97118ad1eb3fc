// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lintrel::terminal {

QString LogFolder(const QString& documents, bool namedByDesktop, const QString& home) {
    // The order of the tests matters: an existing folder is accepted before mkpath is reached, so
    // only a missing one that the desktop names is made, parents included. If mkpath fails, home
    // is the answer.
    if (!documents.isEmpty() &&
        (QFileInfo(documents).isDir() || (namedByDesktop && QDir().mkpath(documents)))) {
        return documents;
    }
    return home;
}

bool DesktopNamesDocuments(const QString& userDirsFile) {
    QFile file(userDirsFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    // Lines such as XDG_DOCUMENTS_DIR="$HOME/Documents"; an empty value names nothing.
    const QByteArray key = "XDG_DOCUMENTS_DIR=";
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // The first line that starts with the key decides, even with an empty value.
        if (line.startsWith(key)) {
            const QByteArray value = line.mid(key.size());
            // The value keeps its quotes, so an empty one is two characters long.
            return !value.isEmpty() && value != "\"\"";
        }
    }
    return false;
}

} // namespace lintrel::terminal
