#pragma once

#include "engine/zipreader.h"

#include <QList>
#include <QString>

#include <functional>

class ZipReaderPrivate;

class ZipExtractor
{
public:
    static bool extractAll(const ZipReaderPrivate &reader, const QList<ZipReader::FileInfo> &files,
                           const QString &destination,
                           const std::function<void(const QString &, int, int)> &callback);
};
