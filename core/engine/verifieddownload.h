#pragma once

#include "utils/fsutils.h"
#include "utils/sha512hash.h"

#include <QByteArray>
#include <QString>

class QIODevice;

// The body of one download on its way to a file: the bytes go to a temporary file as they
// arrive, through a fixed buffer, and are hashed on the way. Only keep() gives the file its final
// name, and its owner calls it only once the digest matched, so no unverified file ever stands
// under that name; discard() (or the object going away) removes the temporary file.
//
// Where the temporary file lives is the owner's choice: createInFolder() makes it under a name of
// its own in a folder reached through a handle, never through a link; createBeside() makes it
// under a hidden temporary name beside a path the user chose and keep() renames it onto that
// path. Every write and the close are checked, so a full disk fails the download instead of
// leaving a short file. Nothing is logged here; the owner reports through errorString().
class VerifiedDownload
{
public:
    // Bytes written to the temporary file at a time: the piece the kernel writes cheapest
    // (1 MiB pieces cost the archive download a fifth more CPU time).
    static constexpr int PieceSize = FsUtils::WritePieceSize;

    VerifiedDownload();
    ~VerifiedDownload();
    VerifiedDownload(const VerifiedDownload &) = delete;
    VerifiedDownload &operator=(const VerifiedDownload &) = delete;

    // The temporary file is partName in the folder at folderPath, made afresh through the
    // folder's handle (whatever stood at the name is removed without being followed); keep()
    // renames it to finalName in the same folder through that handle. A second handle, for
    // reading, is opened on the same file, so the owner can go on with exactly the bytes that
    // were hashed, whatever is renamed onto either name meanwhile (takeReader()).
    bool createInFolder(const QByteArray &folderPath, const QByteArray &partName,
                        const QByteArray &finalName);
    // The temporary file is made beside targetPath; keep() syncs it to disk and renames it onto
    // targetPath (a link there is replaced, never written through).
    bool createBeside(const QString &targetPath);

    bool isOpen() const;
    // Moves all that source holds to the file. False after a failed write; from then on what
    // source holds is taken and dropped, so it does not pile up in memory.
    bool readFrom(QIODevice *source);
    // Writes what the buffer still holds; false after a failed write.
    bool writePending();
    // Ends writing; false when the file could not be written out.
    bool closeFile();
    // Bytes written to the file so far.
    qint64 size() const { return m_written; }
    // The digest of what was written; empty when it could not be computed.
    QByteArray digest();
    // Gives the temporary file its final name; false when that failed, and the temporary file
    // is then gone.
    bool keep();
    // The handle for reading that createInFolder() opened on the file; invalid after
    // createBeside() and once taken.
    FsUtils::UniqueFd takeReader() { return std::move(m_reader); }
    // Removes the temporary file.
    void discard();
    // Why the last step failed.
    QString errorString() const { return m_error; }

private:
    // Starts the digest and counts afresh for a freshly opened file.
    void begin();

    FsUtils::FileReplacement m_file;
    FsUtils::UniqueFd m_reader;
    bool m_syncOnKeep = false; // with createBeside(): a file the user keeps
    Sha512Hash m_hash;
    QByteArray m_piece; // PieceSize bytes, filled up to m_fill
    int m_fill = 0;
    qint64 m_written = 0;
    bool m_failed = false;
    QString m_error;
};
