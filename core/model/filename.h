#pragma once

#include <QSharedDataPointer>
#include <QString>

namespace Model {

class FileNamePrivate;

// A path split into folder, file name, base name and archive extension ("exe", "tar.gz", "tgz",
// "zip", in the path's own letter case).
class FileName
{
public:
    explicit FileName(const QString &path = QString());
    FileName(const FileName &other);
    FileName &operator=(const FileName &other);
    ~FileName();

    // True when there is no file name: an empty path or one ending in "/".
    bool isNull() const;
    QString absoluteFilePath() const;
    QString folderPath() const;
    QString fileName() const;
    QString baseName() const;
    QString extension() const;

private:
    QSharedDataPointer<FileNamePrivate> d;
};

} // namespace Model
