// Small file helpers the tests share to lay out fixtures on disk.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestFiles {

// Writes data to path (replacing what was there); executable adds the owner's execute right.
bool writeFile(const QString &path, const QByteArray &data, bool executable = false);

// The file's content as UTF-8 text, or an empty string when it cannot be read.
QString readFile(const QString &path);

// The file's bytes, or "<missing>" when it cannot be read, so a failed comparison says why.
QByteArray contents(const QString &path);

// The names in the folder, hidden ones included, without "." and "..".
QStringList entries(const QString &folder);

// The permission bits (07777) of what stands at path, a link itself rather than its target;
// -1 when nothing does.
int modeOf(const QString &path);

} // namespace TestFiles
