/*
 * Splits a path once, when it is built, into folder, file name, base name and archive extension,
 * and keeps these parts in shared data for the getters.
 */
#include "model/filename.h"

#include <QRegularExpression>

namespace Model {

class FileNamePrivate : public QSharedData
{
public:
    bool isNull = true;
    QString absoluteFilePath;
    QString folderPath;
    QString fileName;
    QString baseName;
    QString extension;
};

FileName::FileName(const QString &path)
    : d(new FileNamePrivate)
{
    QString whole = path;
#ifdef Q_OS_WIN
    // Only Windows separates folders with a backslash; elsewhere it is part of a name.
    whole.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    d->absoluteFilePath = whole;

    // Example: "/a/b.zip" gives the folder "/a" and the name "b.zip". A path without a slash, or
    // "/x" with its slash at index 0, gives an empty folder.
    const int slash = whole.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        d->fileName = whole;
    } else {
        d->folderPath = whole.left(slash);
        d->fileName = whole.mid(slash + 1);
    }

    // Anchored at the true end, so a name ending in a line break has no archive extension.
    static const QRegularExpression archive(
        QRegularExpression::anchoredPattern(QStringLiteral("^(.*)\\.(exe|tar\\.gz|tgz|zip)$")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = archive.match(d->fileName);
    if (match.hasMatch()) {
        d->baseName = match.captured(1);
        d->extension = match.captured(2);
    } else {
        // A name with no archive extension, such as "notes.txt", is its own base name, and the
        // extension stays empty.
        d->baseName = d->fileName;
    }
    d->isNull = d->fileName.isEmpty();
}

FileName::FileName(const FileName &other) = default;
FileName &FileName::operator=(const FileName &other) = default;
FileName::~FileName() = default;

bool FileName::isNull() const
{
    return d->isNull;
}

QString FileName::absoluteFilePath() const
{
    return d->absoluteFilePath;
}

QString FileName::folderPath() const
{
    return d->folderPath;
}

QString FileName::fileName() const
{
    return d->fileName;
}

QString FileName::baseName() const
{
    return d->baseName;
}

QString FileName::extension() const
{
    return d->extension;
}

} // namespace Model
