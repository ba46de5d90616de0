#pragma once

#include <QString>

class QIODevice;

#include <functional>

class ZipUtils
{
public:
    // Unpacks every entry of the archive below destination (created with its missing parents)
    // and reports each entry to callback with its path, its index from 1 and the entry count.
    // False when the archive could not be read or any entry could not be unpacked completely.
    static bool unzip(const QString &archive, const QString &destination,
                      const std::function<void(const QString &, int, int)> &callback = {});
    // The same for an archive already open for reading, which stays open.
    static bool unzip(QIODevice *archive, const QString &destination,
                      const std::function<void(const QString &, int, int)> &callback = {});
};
