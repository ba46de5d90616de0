/*
 * Builds fixture product trees and zip archives on disk, unpacks archives with the unzip tool, and
 * describes folders as sorted text lines that two unpackings can be compared by. The helpers in
 * the anonymous namespace write files and run external programs. Every failure goes through
 * fail(), which stores its text in one shared string that lastError() returns, so a caller checks
 * the bool result first and reads lastError() only after a false. makeArchive() chains makeTree()
 * and zipFolder() through a temporary folder, while setupJson() only builds a JSON object and
 * touches no files.
 */
#include "productfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Shared by all static methods and never cleared on success, so after a later call succeeds it
// still holds the text of the last failure.
QString g_lastError;

// Lets a failing branch record its message and return false in one statement.
bool fail(const QString &text)
{
    g_lastError = text;
    return false;
}

bool writeFile(const QString &path, const QByteArray &data, QFile::Permissions extra = {})
{
    // The parent folders are made first, so callers can write paths such as folder/docs/x.txt into
    // a folder that does not exist yet; a folder that cannot be made shows up as the open failure
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return fail(QStringLiteral("cannot write %1").arg(path));
    file.close();
    // The extra bits are added to whatever permissions the new file got and never remove any; an
    // empty set leaves the file as created.
    if (extra)
        file.setPermissions(file.permissions() | extra);
    return true;
}

// Deterministic bytes that deflate only a little, so the entry spans many deflate blocks.
QByteArray noise(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed;
    // The same size and seed always give the same bytes, so two runs build identical archives.
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Each byte keeps six bits of the state, so every value lies in 0 to 63.
        data[i] = char((x >> 16) & 0x3f);
    }
    return data;
}

// Runs a program to its end with input on standard input, waiting up to 10 s for it to start and
// 60 s for it to finish; a crash, a timeout or a nonzero exit code is a failure whose message
// carries the program's standard error.
bool run(const QString &program, const QStringList &arguments, const QString &folder = {},
         const QByteArray &input = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return fail(QStringLiteral("%1 did not start").arg(program));
    process.write(input);
    // Closing standard input lets a program that reads it to the end, like the Python script's
    // json.load, see that end and go on.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return fail(QStringLiteral("%1 failed: %2")
                        .arg(program, QString::fromLocal8Bit(process.readAllStandardError())));
    }
    return true;
}

} // namespace

bool ProductFixture::makeTree(const QString &folder, const QString &exeBaseName)
{
    const QFile::Permissions exe = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    const QByteArray script = "#!/bin/sh\n"
                              "[ -n \"$MARKER\" ] && printf '%s' \"${1:-started}\" > \"$MARKER\"\n"
                              "exit 0\n";
    QByteArray text;
    // 2000 numbered lines give a text file that compresses well, unlike big.bin.
    for (int i = 0; i < 2000; ++i)
        text += "line " + QByteArray::number(i) + " of the release notes\n";
    // The || chain stops at the first file that cannot be written, whose message is then already
    // in the shared error.
    if (!writeFile(folder + "/" + exeBaseName + ".sh", script, exe)
        || !writeFile(folder + "/bin/tool", "#!/bin/sh\necho tool\n", exe)
        || !writeFile(folder + "/data/notes.txt", text)
        || !writeFile(folder + "/data/empty.txt", QByteArray())
        || !writeFile(folder + "/data/big.bin", noise(3 * 1024 * 1024 + 17, 42))
        || !writeFile(folder + "/docs/read me.txt", "blank in the name\n")
        || !writeFile(folder + QStringLiteral("/docs/\u00fcber.txt"), "non-ASCII name\n")) {
        return false;
    }
    if (!QDir().mkpath(folder + "/logs"))
        return fail(QStringLiteral("cannot make %1/logs").arg(folder));
    // The target is the relative name "tool", so the link resolves inside bin wherever the tree is
    // moved. QFile::link does not replace an existing entry, so a second makeTree() into the same
    // folder fails here.
    if (!QFile::link("tool", folder + "/bin/current"))
        return fail(QStringLiteral("cannot link %1/bin/current").arg(folder));
    return true;
}

bool ProductFixture::zipFolder(const QString &folder, const QString &archive)
{
    // zip adds to an existing archive instead of replacing it, so any old archive is removed
    // first.
    QFile::remove(archive);
    // The archive path is made absolute because zip runs with folder as its working directory; "."
    // makes the entry names relative to the top of the tree.
    return run("zip", { "-q", "-r", "-y", QFileInfo(archive).absoluteFilePath(), "." }, folder);
}

bool ProductFixture::makeArchive(const QString &archive)
{
    // The tree is removed when this function returns, after zipFolder() has read it.
    QTemporaryDir tree;
    if (!tree.isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    return makeTree(tree.path()) && zipFolder(tree.path(), archive);
}

bool ProductFixture::writeZipWithPython(const QString &archive,
                                        const QList<QPair<QString, QByteArray>> &entries)
{
    QJsonArray list;
    for (const auto &entry : entries) {
        // Base64 carries binary data inside JSON strings; the list goes to the script on standard
        // input.
        list.append(QJsonArray { entry.first, QString::fromLatin1(entry.second.toBase64()) });
    }
    const QByteArray script = "import base64, json, sys, zipfile\n"
                              "entries = json.load(sys.stdin)\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "    for name, data in entries:\n"
                              "        z.writestr(name, base64.b64decode(data))\n";
    // The archive path is the script's sys.argv[1] and, without a working folder, is taken
    // relative to this process's current folder.
    return run("python3", { "-c", QString::fromUtf8(script), archive }, {},
               QJsonDocument(list).toJson(QJsonDocument::Compact));
}

bool ProductFixture::unzipWithTool(const QString &archive, const QString &destination)
{
    QDir().mkpath(destination);
    return run("unzip", { "-q", archive, "-d", destination });
}

// Example lines are "bin/current l tool" and "docs d 755"; the permission bits depend on the umask
// the files were made under.
QStringList ProductFixture::listing(const QString &folder, const QStringList &skip)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        // skip is matched against the whole relative path, and the iterator still descends into a
        // skipped folder, so its entries stay listed.
        if (skip.contains(relative))
            continue;
        struct stat status;
        // An entry that disappears during the walk is listed with "?" instead of being dropped.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            lines << relative + " ?";
            continue;
        }
        // Octal without a leading zero, e.g. 0644 gives "644"; the setuid, setgid and sticky bits
        // are masked off.
        const QString mode = QString::number(status.st_mode & 0777, 8);
        if (S_ISLNK(status.st_mode)) {
            // Only the last part of the resolved target is kept, so a link to "tool" lists as
            // "tool".
            lines << relative + " l " + QFile::symLinkTarget(path).section('/', -1);
        } else if (S_ISDIR(status.st_mode)) {
            lines << relative + " d " + mode;
        } else {
            QFile file(path);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            // A file that cannot be opened is listed with the hash of no data.
            if (file.open(QIODevice::ReadOnly))
                hash.addData(&file);
            lines << relative + " f " + mode + " " + QString::fromLatin1(hash.result().toHex());
        }
    }
    // Sorting makes the result independent of the order in which the file system returns entries.
    lines.sort();
    return lines;
}

QByteArray ProductFixture::sha512Hex(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(&file);
    return hash.result().toHex();
}

QJsonObject ProductFixture::setupJson(const QUrl &archiveUrl, const QByteArray &sha512Hex,
                                      const QString &version, const QJsonObject &extra)
{
    QJsonObject json {
        { "exe_base_name", "Marrowgleam" },
        { "app_name", "Marrowgleam" },
        { "app_version", version },
        { "product_files",
          QJsonArray { QJsonObject {
              { "os", "linux" },
              { "url", archiveUrl.toString() },
              { "version", version },
              { "checksums", QJsonObject { { "sha512", QString::fromLatin1(sha512Hex) } } } } } },
    };
    // Each key of extra replaces the whole top-level value, so extra {"product_files": []}
    // replaces the list rather than adding to it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

QString ProductFixture::lastError()
{
    return g_lastError;
}
