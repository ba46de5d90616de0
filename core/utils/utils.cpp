/*
 * Small helpers for telling a beta build from its file name, picking the file argument out of a
 * command line, checking a file's digest and loading a JSON object. The overloads without
 * arguments read the program path and arguments from QCoreApplication and pass them to the
 * overloads that take them, so a QCoreApplication must exist before they are called. Failures come
 * back as false or an empty value.
 */
#include "utils/utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace {

// 256 KiB per read keeps memory fixed whatever the file's size, and a read's length fits the int
// that addData takes.
constexpr qint64 ChecksumChunkSize = 256 * 1024;

// Strips only one pair of surrounding double quotes; a lone quote or a quote at one end only is
// left as it is.
QString unquoted(const QString &argument)
{
    const QChar quote(QLatin1Char('"'));
    if (argument.size() >= 2 && argument.startsWith(quote) && argument.endsWith(quote))
        return argument.mid(1, argument.size() - 2);
    return argument;
}

// canonicalFilePath is empty for a path that does not exist, so two missing paths never count as
// the same file.
bool isSameFile(const QString &path, const QString &otherPath)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(otherPath).canonicalFilePath();
}

} // namespace

bool Utils::applicationNameIsBeta()
{
    return applicationNameIsBeta(QCoreApplication::applicationFilePath());
}

bool Utils::applicationNameIsBeta(const QString &applicationFilePath)
{
    // A path without any '/' gives false even when its name would match.
    const int slash = applicationFilePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    static const QRegularExpression marker(QStringLiteral("[_\\-\\.]+beta"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Only the text after the last slash is matched, so "/opt/x-beta/app" is false.
    return marker.match(applicationFilePath.mid(slash + 1)).hasMatch();
}

QString Utils::extractFileNameFromArguments()
{
    return extractFileNameFromArguments(QCoreApplication::applicationFilePath(),
                                        QCoreApplication::arguments());
}

QString Utils::extractFileNameFromArguments(const QString &applicationFilePath,
                                            const QStringList &arguments)
{
    const QString ownName = QFileInfo(applicationFilePath).fileName();
    // At most the first two arguments are looked at: the program itself and the one after it.
    const int considered = qMin(arguments.size(), 2);
    for (int i = 0; i < considered; ++i) {
        const QString argument = unquoted(arguments.at(i));
        // Started through a symbolic link, argument 0 carries the link's name, not ours.
        if (i == 0 && isSameFile(argument, applicationFilePath))
            continue;
        // An argument ending with the program's file name is skipped: with "/opt/app/installer"
        // and arguments ["./installer", "\"/tmp/a.zip\""], argument 0 is skipped and /tmp/a.zip is
        // returned.
        if (!argument.endsWith(ownName))
            return argument;
    }
    return QString();
}

bool Utils::verifyChecksum(const QString &filePath, const QByteArray &expected,
                           QCryptographicHash::Algorithm algorithm)
{
    // A length mismatch fails before the file is opened: a 128-character hex string given for
    // SHA-512, whose digest is 64 raw bytes, is false at once.
    if (expected.size() != QCryptographicHash::hashLength(algorithm))
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;

    QCryptographicHash hash(algorithm);
    // Left uninitialized because only the bytes each read returns are hashed.
    QByteArray buffer(ChecksumChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        // A read error fails the check instead of comparing the digest of part of the file.
        if (read < 0)
            return false;
        if (read == 0)
            break;
        hash.addData(buffer.constData(), static_cast<int>(read));
    }
    return hash.result() == expected;
}

QJsonObject Utils::readJsonObjectFromFile(const QString &filePath)
{
    QFile file(filePath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A top-level array parses without error but still gives an empty object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QJsonObject();
    return document.object();
}
