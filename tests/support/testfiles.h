// Small file helpers the tests share to lay out fixtures on disk.
#pragma once

#include <QByteArray>
#include <QString>

namespace TestFiles {

// Writes data to path (replacing what was there); executable adds the owner's execute right.
bool writeFile(const QString &path, const QByteArray &data, bool executable = false);

// The file's content as UTF-8 text, or an empty string when it cannot be read.
QString readFile(const QString &path);

} // namespace TestFiles
