#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class Utils
{
public:
    // Whether the program's file name marks a beta build: "beta" after "_", "-" or "."
    // ("installer-beta.run", "installer_BETA2"). Folder names do not count.
    static bool applicationNameIsBeta();
    static bool applicationNameIsBeta(const QString &applicationFilePath);

    // The argument a second start hands to the running instance: the first of the first two
    // command-line arguments, quotes removed, that is not the program itself; empty when none.
    static QString extractFileNameFromArguments();
    static QString extractFileNameFromArguments(const QString &applicationFilePath,
                                                const QStringList &arguments);

    // Whether the file's digest equals the expected raw bytes. The file is hashed in fixed-size
    // chunks, so its size does not matter.
    static bool verifyChecksum(const QString &filePath, const QByteArray &expected,
                               QCryptographicHash::Algorithm algorithm);

    // The file's top-level JSON object; empty when the file is missing, unreadable, not JSON or
    // not an object.
    static QJsonObject readJsonObjectFromFile(const QString &filePath);

private:
    Utils() = delete;
};
