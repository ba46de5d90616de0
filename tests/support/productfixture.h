// ProductFixture: real product archives and setup JSON documents for the engine tests.
//
// A product tree holds what a real product ships: a start script, an executable in a sub-folder,
// a symbolic link, text and binary data (one file large enough to be deflated in many blocks),
// an empty file, an empty folder and names with blanks and non-ASCII letters. Archives are made
// with Info-ZIP zip or Python's zipfile, and the reference unpacking is Info-ZIP unzip, so a test
// can compare what the engine unpacked with what the standard tool makes of the same archive.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class ProductFixture
{
public:
    // Writes the product tree into folder (made when missing); the start script is named
    // exeBaseName + ".sh" and writes its first argument, or "started" when none, to the file
    // named by $MARKER when that is set.
    static bool makeTree(const QString &folder, const QString &exeBaseName = "Marrowgleam");

    // Runs Info-ZIP zip in folder: zip -q -r -y archive . (links stored as links).
    static bool zipFolder(const QString &folder, const QString &archive);

    // Writes a product tree into a temporary folder and zips it into archive with zipFolder().
    static bool makeArchive(const QString &archive);

    // Writes an archive with Python's zipfile; each entry is "name" -> data (deflated).
    static bool writeZipWithPython(const QString &archive,
                                   const QList<QPair<QString, QByteArray>> &entries);

    // Info-ZIP unzip -q archive -d destination.
    static bool unzipWithTool(const QString &archive, const QString &destination);

    // One line per entry below folder, sorted: path, kind (d, f, l), permission bits, and the
    // SHA-1 of a file's content or the target of a link. Links are never followed.
    static QStringList listing(const QString &folder, const QStringList &skip = {});

    static QByteArray sha512Hex(const QString &filePath);

    // A setup JSON for this machine whose one product file is archiveUrl with the given digest.
    // extra is merged over the top-level keys.
    static QJsonObject setupJson(const QUrl &archiveUrl, const QByteArray &sha512Hex,
                                 const QString &version, const QJsonObject &extra = {});

    static QString lastError();
};
