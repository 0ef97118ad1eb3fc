// SPDX-License-Identifier: GPL-3.0-or-later
// The user's folders that logs are proposed in.
#pragma once

#include <QString>

namespace lintrel::terminal {

// Where logs go when the program's folder is not the user's: the documents
// folder where there is one, else the home folder. A documents folder that
// the desktop names but that is missing (a new account) is made; one that
// only the platform's default names is not, as a server or a container has none.
QString LogFolder(const QString& documents, bool namedByDesktop, const QString& home);

// Whether the desktop's list of the user's folders (`user-dirs.dirs`) names a
// documents folder.
bool DesktopNamesDocuments(const QString& userDirsFile);

} // namespace lintrel::terminal
