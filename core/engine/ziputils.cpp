/*
 * Two thin entry points that open an archive with ZipReader, create the destination and unpack
 * every entry there.
 */
#include "engine/ziputils.h"

#include "engine/zipreader.h"

#include <QDir>

bool ZipUtils::unzip(const QString &archive, const QString &destination,
                     const std::function<void(const QString &, int, int)> &callback)
{
    ZipReader reader(archive, QIODevice::ReadOnly);
    QDir().mkpath(destination);
    const bool ok = reader.extractAll(destination, callback);
    reader.close();
    return ok;
}

bool ZipUtils::unzip(QIODevice *archive, const QString &destination,
                     const std::function<void(const QString &, int, int)> &callback)
{
    ZipReader reader(archive);
    QDir().mkpath(destination);
    // Unlike the path overload, this one does not call close(), so the caller's device is left as
    // it was given.
    return reader.extractAll(destination, callback);
}
